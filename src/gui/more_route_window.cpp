/*
 * Opens additional-routes windows, each under its own path from a process-wide counter, with its
 * Add and Remove buttons bound to Tcl commands under a per-window prefix. open() builds the
 * toplevel, attaches a StructureNotify handler, registers both commands and fills the list box
 * from the application's routes. add_route and remove_selected_route change the application's list
 * and the list box together, and do nothing once destroyed_ is set. On DestroyNotify the handler
 * marks the object destroyed, deletes its commands and passes it to Tcl_EventuallyFree, so a
 * callback still holding a Preserved reference finishes before the object is deleted.
 */
#include "gui/more_route_window.h"

#include <atomic>

#include "gui/form_rules.h"

// Last: X11's macros (None, ...) would clash with the names above.
#include <tk.h>

namespace tamblix {

using gui::list_obj;
using gui::Word;

namespace {

// Pre-incremented, so the first window is ".routes1", the next ".routes2"; paths never repeat
// within the process.
std::atomic<int> g_window_count{0};

// Keeps the window object alive through a callback that may close it.
class Preserved {
 public:
  // A Tcl_EventuallyFree on the same pointer waits until the matching Tcl_Release, so free_window
  // cannot run while a callback is still on the stack.
  explicit Preserved(void* data) : data_(data) { Tcl_Preserve(data_); }
  ~Preserved() { Tcl_Release(data_); }
  Preserved(const Preserved&) = delete;
  Preserved& operator=(const Preserved&) = delete;

 private:
  void* data_;
};

}  // namespace

MoreRouteWindow::MoreRouteWindow(Tcl_Interp* interp, VPNApp& app, std::string path)
    : tcl_(interp), app_(app), window_(std::move(path)) {
  // The path without its leading dot: ".routes3" gives "::tamblix::routes3::", hence commands
  // "::tamblix::routes3::add" and "::tamblix::routes3::remove", distinct for each window.
  command_prefix_ = "::tamblix::" + window_.substr(1) + "::";
}

MoreRouteWindow::~MoreRouteWindow() = default;

MoreRouteWindow* MoreRouteWindow::open(Tcl_Interp* interp, VPNApp& app) {
  // Heap-allocated and owned by no caller: destroy_handler later frees it through free_window.
  auto* window = new MoreRouteWindow(interp, app, ".routes" + std::to_string(++g_window_count));
  try {
    window->build();
  } catch (...) {
    // A set tkwin_ means the toplevel exists and the destroy handler is attached, so destroying it
    // frees the object; deleting here as well would free it twice. Errors from destroy are
    // swallowed so the original exception is the one rethrown.
    if (window->tkwin_) {
      // The destroy handler frees the object.
      try {
        window->tcl_.call({"destroy", window->window_});
      } catch (...) {
      }
    } else {
      delete window;
    }
    throw;
  }
  return window;
}

bool MoreRouteWindow::validate_subnet(const std::string& subnet) { return gui::validate_subnet(subnet); }

void MoreRouteWindow::build() {
  const gui::Tcl& tk = tcl_;
  const std::string& top = window_;
  tk.call({"toplevel", top, "-background", "#E9EFF1"});
  // The Tk_Window of the new toplevel is needed to attach the destroy handler.
  tkwin_ = Tk_NameToWindow(tcl_.interp(), top.c_str(), Tk_MainWindow(tcl_.interp()));
  if (!tkwin_) throw gui::TclError("routes window not found");
  // StructureNotifyMask covers configure, map and destroy events; destroy_handler acts on
  // DestroyNotify alone.
  Tk_CreateEventHandler(tkwin_, StructureNotifyMask, &MoreRouteWindow::destroy_handler, this);
  tk.call({"wm", "title", top, "Manage Additional Routes"});
  tk.call({"wm", "geometry", top, "650x500"});

  // Each callback pins the object: a message box runs a nested event loop in which the window may
  // be closed and freed.
  gui::create_command(tcl_.interp(), command_prefix_ + "add", [this](const std::vector<Tcl_Obj*>&) {
    Preserved keep(this);
    add_route();
  });
  gui::create_command(tcl_.interp(), command_prefix_ + "remove", [this](const std::vector<Tcl_Obj*>&) {
    Preserved keep(this);
    remove_selected_route();
  });

  const std::string container = top + ".c";
  tk.call({"frame", container, "-background", "white", "-borderwidth", 1, "-relief", "raised"});
  tk.call({"pack", container, "-fill", "both", "-expand", 1, "-padx", 20, "-pady", 20});

  const std::string title = container + ".title";
  tk.call({"label", title, "-text", "Additional Routes", "-font", list_obj({"Noto Sans TC", 16, "bold"}),
           "-background", "white"});
  tk.call({"pack", title, "-pady", list_obj({10, 5})});

  const std::string entry_row = container + ".entry_row";
  tk.call({"frame", entry_row, "-background", "white"});
  tk.call({"pack", entry_row, "-fill", "x", "-padx", 5, "-pady", 5});
  const std::string label = entry_row + ".label";
  tk.call({"label", label, "-text", "Subnet (e.g., 192.168.1.0/24):", "-background", "white", "-anchor", "w"});
  tk.call({"pack", label, "-side", "left", "-padx", 4});
  tk.call({"entry", entry_subnet(), "-width", 30, "-background", "white"});
  tk.call({"pack", entry_subnet(), "-side", "left", "-padx", 4});
  tk.call({"button", button_add(), "-text", "Add", "-background", "white", "-command", command_prefix_ + "add"});
  tk.call({"pack", button_add(), "-side", "left", "-padx", 4});

  const std::string list_row = container + ".list_row";
  const std::string scrollbar = list_row + ".scrollbar";
  tk.call({"frame", list_row, "-background", "white"});
  tk.call({"pack", list_row, "-fill", "both", "-expand", 1, "-padx", 10, "-pady", 10});
  // Linked both ways: the list box reports its view to the scrollbar's set, and the scrollbar
  // drives the list box's yview.
  tk.call({"listbox", listbox_routes(), "-yscrollcommand", list_obj({scrollbar, "set"})});
  tk.call({"pack", listbox_routes(), "-side", "left", "-fill", "both", "-expand", 1});
  tk.call({"ttk::scrollbar", scrollbar, "-orient", "vertical", "-command", list_obj({listbox_routes(), "yview"})});
  tk.call({"pack", scrollbar, "-side", "right", "-fill", "y"});

  tk.call({"ttk::button", button_remove(), "-text", "Remove Selected", "-command", command_prefix_ + "remove"});
  tk.call({"pack", button_remove(), "-pady", 5});

  // Starts the list box in step with the application's list.
  for (const std::string& subnet : app_.routes_copy()) tk.call({listbox_routes(), "insert", "end", subnet});
}

void MoreRouteWindow::show_box(const char* icon, const char* title, const char* message) {
  // No parent: Tk shows the box over the main window.
  tcl_.call({"tk_messageBox", "-icon", icon, "-title", title, "-message", message, "-type", "ok"});
}

void MoreRouteWindow::add_route() {
  if (destroyed_) return;
  const std::string subnet = gui::trim_white_space(tcl_.call({entry_subnet(), "get"}));
  if (!validate_subnet(subnet)) {
    show_box("error", "Invalid Subnet", "Please enter a valid subnet in CIDR notation (e.g., 192.168.1.0/24).");
    return;
  }
  // False means the subnet is already listed; the entry keeps the rejected text.
  if (!app_.add_route(subnet)) {
    show_box("warning", "Duplicate Route", "This subnet is already added.");
    return;
  }
  // The list box and entry change only after the application accepted the route, so the box
  // mirrors the application's list.
  tcl_.call({listbox_routes(), "insert", "end", subnet});
  tcl_.call({entry_subnet(), "delete", 0, "end"});
  app_.log_message("Added additional route: " + subnet, "green");
}

void MoreRouteWindow::remove_selected_route() {
  if (destroyed_) return;
  gui::Obj selection = tcl_.call_obj({listbox_routes(), "curselection"});
  std::vector<std::string> positions = gui::list_elements(tcl_.interp(), selection.get());
  if (positions.empty()) {
    show_box("warning", "No Selection", "Please select a subnet to remove.");
    return;
  }
  for (auto position = positions.rbegin(); position != positions.rend(); ++position) {
    if (destroyed_) return;  // closed by an earlier line's repaint
    const std::string subnet = tcl_.call({listbox_routes(), "get", *position});
    // Another window may have removed it already; then only this line goes.
    const bool removed = app_.remove_route(subnet);
    // The line goes whether or not the application still had the subnet.
    tcl_.call({listbox_routes(), "delete", *position});
    if (removed) app_.log_message("Removed additional route: " + subnet, "green");
  }
}

void MoreRouteWindow::destroy_handler(ClientData data, union _XEvent* event) {
  // The handler gets every StructureNotify event; only destruction is acted on.
  if (event->type != DestroyNotify) return;
  auto* window = static_cast<MoreRouteWindow*>(data);
  // A second DestroyNotify for the same window must not delete the commands or queue the free
  // again.
  if (window->destroyed_) return;
  window->destroyed_ = true;
  window->tkwin_ = nullptr;
  // Deleting a command whose callback is still running is allowed: its callback data stays
  // preserved by the trampoline until the callback returns.
  gui::delete_command(window->tcl_.interp(), window->command_prefix_ + "add");
  gui::delete_command(window->tcl_.interp(), window->command_prefix_ + "remove");
  // Freed at once when nothing preserves the object, otherwise when the last Preserved is
  // released.
  Tcl_EventuallyFree(window, &MoreRouteWindow::free_window);
}

void MoreRouteWindow::free_window(char* data) { delete reinterpret_cast<MoreRouteWindow*>(data); }

}  // namespace tamblix
