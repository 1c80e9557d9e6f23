// The additional routes window: adds subnets to and removes them from the
// application's list. Each window owns itself and lives exactly as long as
// its Tk window; the application keeps no reference to it.
#pragma once

#include <tcl.h>

#include <string>

#include "gui/tcl_layer.h"
#include "vpn_app.h"

// Tk's and X11's types, declared here so that their macros stay out of
// every file that includes this one.
union _XEvent;
struct Tk_Window_;

namespace tamblix {

class MoreRouteWindow {
 public:
  // Builds a new window on the main window and fills its list box. The
  // object frees itself once its window is destroyed.
  static MoreRouteWindow* open(Tcl_Interp* interp, VPNApp& app);

  static bool validate_subnet(const std::string& subnet);

  void add_route();
  void remove_selected_route();

  // Widget paths of this window.
  const std::string& window() const { return window_; }
  std::string entry_subnet() const { return window_ + ".c.entry_row.subnet"; }
  std::string button_add() const { return window_ + ".c.entry_row.add"; }
  std::string listbox_routes() const { return window_ + ".c.list_row.routes"; }
  std::string button_remove() const { return window_ + ".c.remove"; }

 private:
  MoreRouteWindow(Tcl_Interp* interp, VPNApp& app, std::string path);
  ~MoreRouteWindow();
  void build();
  void show_box(const char* icon, const char* title, const char* message);
  static void destroy_handler(ClientData data, union _XEvent* event);
  static void free_window(char* data);

  gui::Tcl tcl_;
  VPNApp& app_;
  std::string window_;
  std::string command_prefix_;
  struct Tk_Window_* tkwin_ = nullptr;
  bool destroyed_ = false;
};

}  // namespace tamblix
