// The main window: the form, the toggle button, the log area, and the
// window's side of the log, the form read and the login-code prompt.
#pragma once

#include <tcl.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "gui/form_rules.h"
#include "gui/tcl_layer.h"
#include "gui/ui_dispatcher.h"
#include "vpn_app.h"

// Tk's and X11's types, declared here so that their macros stay out of
// every file that includes this one.
union _XEvent;
struct Tk_Window_;

namespace tamblix {

// Widget paths and Tcl names of the main window.
namespace main_paths {
inline constexpr const char* CONTAINER = ".c";
inline constexpr const char* LOGO = ".c.logo";
inline constexpr const char* TITLE = ".c.title";
inline constexpr const char* FORM = ".c.form";
inline constexpr const char* SERVER_ROW = ".c.form.server";
inline constexpr const char* ENTRY_SERVER = ".c.form.server.entry";
inline constexpr const char* ENTRY_PORT = ".c.form.server.port";
inline constexpr const char* CHECK_VERIFY_CERT = ".c.form.verify";
inline constexpr const char* USER_ROW = ".c.form.user";
inline constexpr const char* ENTRY_USERNAME = ".c.form.user.entry";
inline constexpr const char* PASSWORD_ROW = ".c.form.password";
inline constexpr const char* ENTRY_PASSWORD = ".c.form.password.entry";
inline constexpr const char* TYPE_ROW = ".c.form.type";
inline constexpr const char* COMBO_VPN_TYPE = ".c.form.type.combo";
inline constexpr const char* ROUTE_ROW = ".c.form.routes";
inline constexpr const char* BUTTON_MORE_ROUTE = ".c.form.routes.more";
inline constexpr const char* CHECK_DEFAULT_ROUTE = ".c.form.routes.all";
inline constexpr const char* TOGGLE_ROW = ".c.form.toggle";
inline constexpr const char* BUTTON_TOGGLE = ".c.form.toggle.button";
inline constexpr const char* OUTPUT_FRAME = ".c.form.log";
inline constexpr const char* OUTPUT_AREA = ".c.form.log.text";
inline constexpr const char* OUTPUT_SCROLLBAR = ".c.form.log.vbar";
inline constexpr const char* CODE_DIALOG = ".otp";
inline constexpr const char* CODE_ENTRY = ".otp.entry";
inline constexpr const char* CODE_ACCEPT = ".otp.buttons.ok";
inline constexpr const char* CODE_CANCEL = ".otp.buttons.cancel";
inline constexpr const char* VAR_VERIFY_CERT = "::tamblix::verify_cert";
inline constexpr const char* VAR_VPN_TYPE = "::tamblix::vpn_type";
inline constexpr const char* VAR_DEFAULT_ROUTE = "::tamblix::default_route";
inline constexpr const char* LOGO_IMAGE = "::tamblix::logo_img";
}  // namespace main_paths

// The login-code hand-over between the dialog (UI thread) and the thread
// that waits for it.
class CodeHandover {
 public:
  enum class State { Waiting, Cancelled, Answered };
  State state() const { return state_.load(std::memory_order_acquire); }
  // Only the first of answer/cancel counts.
  void answer(std::string code);
  void cancel();
  // Valid once state() is Answered.
  const std::string& code() const { return code_; }

 private:
  std::atomic<State> state_{State::Waiting};
  std::atomic<bool> settled_{false};
  std::string code_;
};

class MainWindow {
 public:
  // Builds the window on the interpreter's main window (Tk is initialised)
  // and plugs it into the application: log sink, form read, code prompt.
  MainWindow(VPNApp& app, Tcl_Interp* interp);
  // Closes the window if it is still open and waits for running workers
  // (which, the window being gone, no longer wait for it).
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // What an attempt runs; the connection procedure unless replaced (tests
  // give a procedure of their own).
  std::function<void()> procedure;

  VPNApp& app() { return app_; }
  Tcl_Interp* interp() const { return tcl_.interp(); }
  gui::UiDispatcher& dispatcher() { return *dispatcher_; }
  // True once the main window has been destroyed.
  bool closed() const { return closed_; }
  // True while an attempt or the teardown runs.
  bool busy() const { return attempt_running_ || tearing_down_; }

  // The window half of VPNApp's operations (UI thread).
  void on_username_change_schedule();
  void on_username_change();
  void route_all_changed();
  void toggle_connection();
  void connect_worker();  // worker thread
  void update_btn();
  void ask();
  void open_more_route_window();

  // Shown line of the log: append, scroll, repaint (UI thread).
  void append_log_line(const std::string& message, Colour colour);
  // The form's values (UI thread).
  ConnectionSettings read_form();
  // The login-code prompt with the window present (any thread).
  std::optional<std::string> prompt_otp();

 private:
  void build();
  void shut_down();
  void apply_styles();
  void build_form();
  void prefill();
  void register_commands();
  void plug_into_app();
  void run_automatic_attempt();
  void run_procedure();
  void set_toggle(const gui::ButtonLook& look, std::optional<bool> enabled);
  void show_code_dialog(const std::shared_ptr<CodeHandover>& handover);
  void settle_code_dialog(bool accepted);
  void on_main_window_destroyed();
  // `update`, then whether the window survived it.
  bool update_window();

  static void destroy_handler(ClientData data, union _XEvent* event);
  static void idle_username_change(ClientData data);
  static void automatic_attempt_timer(ClientData data);

  VPNApp& app_;
  gui::Tcl tcl_;
  std::shared_ptr<gui::UiDispatcher> dispatcher_;
  bool closed_ = false;
  bool destroy_handler_set_ = false;
  bool attempt_running_ = false;
  bool tearing_down_ = false;
  Tcl_TimerToken automatic_attempt_ = nullptr;
  std::shared_ptr<CodeHandover> code_handover_;
};

// The automatic attempt runs at most once per process. Tests that build
// many windows in one process re-arm it before each.
void rearm_automatic_attempt();

// The window run on an interpreter whose Tk is already up: builds the main
// window, lets `on_built` see it (tests), runs the event loop until the
// window is closed, and waits for a worker that is still running.
int run_window_on(VPNApp& app, Tcl_Interp* interp, const std::function<void(MainWindow&)>& on_built = {});

// A fresh interpreter with Tcl and Tk initialised, or the reason it failed.
struct TkInterp {
  Tcl_Interp* interp = nullptr;
  std::string error;
};
TkInterp create_tk_interp();

}  // namespace tamblix
