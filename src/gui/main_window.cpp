/*
 * Builds the Tk main window with its styles, form, log area and one-time-code dialog, and hooks it
 * into VPNApp through the log sink and the callbacks set in plug_into_app. Tcl commands under
 * ::tamblix forward widget events to app_ methods named like this class's handlers. A pressed
 * Connect runs the attempt on a worker started through the UiDispatcher, which carries log lines,
 * form reads and the code dialog over to the UI thread; the automatic attempt runs on the UI
 * thread from a timer. Closing, by Tk's destroy event or by shut_down, sets closed_, closes the
 * dispatcher so waiting workers return, and drops the timer, idle calls and any pending code
 * request.
 */
#include "gui/main_window.h"

#include <chrono>
#include <iostream>
#include <thread>

#include "gui/logo.h"
#include "gui/more_route_window.h"

// Last: X11's macros (None, ...) would clash with the names above.
#include <tk.h>

namespace tamblix {

using gui::list_obj;
using gui::Obj;
using gui::text_obj;
using gui::Word;
namespace paths = main_paths;

namespace {

const char* const WINDOW_TITLE = "Norvane Tamblix Client V1.0";
const char* const EMAIL_HINT =
    "Click the 'Get Login Code' button to have the verification code sent to the email address.";

struct StyleOption {
  const char* name;
  std::vector<std::string> value;  // one word, or the words of a list
};

struct StyleRow {
  const char* style;
  std::vector<StyleOption> options;
  const char* active_background;  // nullptr: no state map
};

// Configured in this order, right after the theme is chosen.
const std::vector<StyleRow>& style_table() {
  static const std::vector<StyleRow> table = {
      {".", {{"-font", {"Noto Sans TC", "11"}}}, nullptr},
      {"TEntry", {{"-padding", {"2"}}}, nullptr},
      {"TLabel", {{"-background", {"white"}}, {"-foreground", {"#333"}}}, nullptr},
      {"TCombobox", {{"-fieldbackground", {"lightgrey"}}, {"-background", {"lightgrey"}}}, nullptr},
      {"InitialConnect.TButton",
       {{"-background", {"#D3D3D3"}}, {"-foreground", {"black"}}, {"-padding", {"25", "2"}}},
       "#C0C0C0"},
      {"Disconnect.TButton",
       {{"-background", {"#00ca9d"}}, {"-foreground", {"white"}}, {"-padding", {"25", "2"}}},
       "darkgreen"},
      {"Grey.TButton", {{"-background", {"lightgrey"}}, {"-foreground", {"white"}}, {"-padding", {"25", "2"}}}, "grey"},
      {"MoreRoute.TButton",
       {{"-background", {"lightgrey"}}, {"-foreground", {"black"}}, {"-padding", {"10", "0"}}},
       "grey"},
      {"DisabledConnect.TButton",
       {{"-background", {"#D3D3D3"}}, {"-foreground", {"black"}}, {"-padding", {"25", "2"}}},
       "grey"},
      {"Disabled.TEntry",
       {{"-foreground", {"black"}}, {"-fieldbackground", {"#D3D3D3"}}, {"-background", {"#D3D3D3"}}},
       nullptr},
  };
  return table;
}

// A one-word value goes as a plain word and a longer one as a Tcl list, so -padding {25 2} reaches
// ttk as two numbers rather than as the single word "25 2".
Word style_value(const std::vector<std::string>& words) {
  if (words.size() == 1) return Word(words.front());
  return Word(list_obj(words));
}

// The automatic attempt happens at most once in the life of the process.
std::atomic<bool> g_automatic_attempt_scheduled{false};

// A set but empty option counts as missing, so an empty password does not arm the automatic
// attempt.
bool has_text(const std::optional<std::string>& value) { return value && !value->empty(); }

// Wraps work that Tcl calls directly (timer and idle handlers): no exception may unwind through
// Tcl's C frames, so a failure is only reported on standard error.
template <typename Fn>
void guarded(const char* what, Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& error) {
    std::cerr << "tamblix-client: " << what << ": " << error.what() << '\n';
  } catch (...) {
    std::cerr << "tamblix-client: " << what << ": unexpected failure\n";
  }
}

}  // namespace

// The compare-exchange on settled_ lets only the first of answer and cancel take effect, from any
// thread. code_ is written before the release store of state_, so a reader that sees Answered
// through an acquire load also sees the code.
void CodeHandover::answer(std::string code) {
  bool expected = false;
  if (!settled_.compare_exchange_strong(expected, true)) return;
  code_ = std::move(code);
  state_.store(State::Answered, std::memory_order_release);
}

void CodeHandover::cancel() {
  bool expected = false;
  if (!settled_.compare_exchange_strong(expected, true)) return;
  state_.store(State::Cancelled, std::memory_order_release);
}

MainWindow::MainWindow(VPNApp& app, Tcl_Interp* interp)
    : procedure([&app] { app.vpn_connection_logic(); }),
      app_(app),
      tcl_(interp),
      dispatcher_(gui::UiDispatcher::create()) {
  // A constructor that throws runs no destructor, so shut_down undoes here what build already made
  // (handler, commands, image) before the error goes on.
  try {
    build();
  } catch (...) {
    shut_down();
    throw;
  }
}

MainWindow::~MainWindow() { shut_down(); }

// Runs from the destructor and after a failed build, so each step copes with a half-built window.
// Destroying "." normally reaches destroy_handler, which sets closed_; the second check covers the
// case where that did not happen, removing the event handler by hand and doing the same closing
// steps.
void MainWindow::shut_down() {
  if (!closed_) {
    try {
      tcl_.call({"destroy", "."});
    } catch (...) {
    }
    if (!closed_) {
      if (destroy_handler_set_) {
        Tk_Window main = Tk_MainWindow(tcl_.interp());
        if (main) Tk_DeleteEventHandler(main, StructureNotifyMask, &MainWindow::destroy_handler, this);
      }
      on_main_window_destroyed();
    }
  }
  // Every wait of a worker for the window now returns at once, so this
  // ends when their commands and requests do.
  dispatcher_->wait_for_workers();
  // The app is unhooked only while it still points at this window.
  if (app_.window == this) {
    app_.log.set_window_sink(nullptr);
    app_.window_settings = nullptr;
    app_.window_prompt_otp = nullptr;
    app_.window = nullptr;
  }
  // Each command captures this, so all must be gone before the object is.
  for (const char* name : {"::tamblix::username_key", "::tamblix::route_all_changed", "::tamblix::more_route",
                           "::tamblix::toggle", "::tamblix::otp_accept", "::tamblix::otp_cancel",
                           "::tamblix::otp_grab"})
    gui::delete_command(tcl_.interp(), name);
  try {
    tcl_.call({"image", "delete", paths::LOGO_IMAGE});
  } catch (...) {
  }
  // The ignored failures above leave error messages in the interpreter result; cleared so the next
  // caller does not see them.
  Tcl_ResetResult(tcl_.interp());
}

void MainWindow::build() {
  const gui::Tcl& tk = tcl_;
  tk.script("namespace eval ::tamblix {}");
  // Registered before any widget or binding that names these commands is made.
  register_commands();

  Tk_Window main = Tk_MainWindow(tcl_.interp());
  if (!main) throw gui::TclError("Tk has no main window");
  // StructureNotifyMask on "." delivers its DestroyNotify however the window goes (window manager
  // close or Tcl destroy), and destroy_handler_set_ tells shut_down whether the handler still has
  // to be removed.
  Tk_CreateEventHandler(main, StructureNotifyMask, &MainWindow::destroy_handler, this);
  destroy_handler_set_ = true;

  tk.call({"wm", "title", ".", WINDOW_TITLE});
  tk.call({".", "configure", "-background", "#E9EFF1"});
  tk.call({"wm", "geometry", ".", "800x700"});

  apply_styles();
  build_form();
  plug_into_app();
  prefill();

  // Lay the window out and draw it before anything else happens.
  tk.script("update");
  // The update can run an event that destroys the window, such as an immediate close; then nothing
  // more is scheduled.
  if (closed_) return;

  // Needs server, user and password all given, and exchange returns the previous flag, so only the
  // first window of the process schedules the attempt unless rearm_automatic_attempt clears the
  // flag.
  if (has_text(app_.args.VServerPort) && has_text(app_.args.username) && has_text(app_.args.password) &&
      !g_automatic_attempt_scheduled.exchange(true)) {
    // The handle is kept so that closing within the 100 ms can delete the timer.
    automatic_attempt_ = Tcl_CreateTimerHandler(100, &MainWindow::automatic_attempt_timer, this);
  }
}

void MainWindow::register_commands() {
  Tcl_Interp* interp = tcl_.interp();
  gui::create_command(interp, "::tamblix::username_key",
                      [this](const std::vector<Tcl_Obj*>&) { app_.on_username_change_schedule(); });
  gui::create_command(interp, "::tamblix::route_all_changed",
                      [this](const std::vector<Tcl_Obj*>&) { app_.route_all_changed(); });
  gui::create_command(interp, "::tamblix::more_route",
                      [this](const std::vector<Tcl_Obj*>&) { app_.open_more_route_window(); });
  gui::create_command(interp, "::tamblix::toggle",
                      [this](const std::vector<Tcl_Obj*>&) { app_.toggle_connection(); });
  gui::create_command(interp, "::tamblix::otp_accept",
                      [this](const std::vector<Tcl_Obj*>&) { settle_code_dialog(true); });
  gui::create_command(interp, "::tamblix::otp_cancel",
                      [this](const std::vector<Tcl_Obj*>&) { settle_code_dialog(false); });
  // Bound to <Map> of the dialog: the grab needs a mapped window.
  gui::create_command(interp, "::tamblix::otp_grab", [this](const std::vector<Tcl_Obj*>& args) {
    // The binding passes %W, and a toplevel's <Map> binding also fires for its child widgets, so
    // only the dialog's own path sets the grab.
    if (closed_ || args.empty() || gui::obj_text(args[0]) != paths::CODE_DIALOG) return;
    tcl_.call({"grab", "set", paths::CODE_DIALOG});
  });
}

void MainWindow::apply_styles() {
  tcl_.call({"ttk::style", "theme", "use", "clam"});
  for (const StyleRow& row : style_table()) {
    std::vector<Word> words = {"ttk::style", "configure", row.style};
    for (const StyleOption& option : row.options) {
      words.emplace_back(option.name);
      words.push_back(style_value(option.value));
    }
    tcl_.call(words);
    // The map changes the background while the pointer is over the button (the active state); rows
    // with nullptr keep the theme's behaviour.
    if (row.active_background)
      tcl_.call({"ttk::style", "map", row.style, "-background", list_obj({"active", row.active_background})});
  }
}

void MainWindow::build_form() {
  const gui::Tcl& tk = tcl_;
  auto text_label = [&](const std::string& path, const char* text, int pad_right) {
    tk.call({"label", path, "-text", text, "-background", "white", "-anchor", "w"});
    tk.call({"pack", path, "-side", "left", "-padx", list_obj({0, pad_right}), "-pady", 0});
  };
  auto checkbutton_look = [&](const char* path) {
    tk.call({path, "configure", "-highlightthickness", 0, "-borderwidth", 0, "-background", "white",
             "-activebackground", "white"});
  };
  // Each row is a frame spanning all four grid columns with its widgets packed left inside; pady
  // is a Word so the toggle row can pass a {top bottom} list.
  auto row_frame = [&](const char* path, int row, int padx, Word pady, bool sticky_west) {
    tk.call({"frame", path, "-background", "white"});
    std::vector<Word> grid = {"grid", path, "-row", row, "-column", 0, "-columnspan", 4, "-padx", padx, "-pady", pady};
    if (sticky_west) {
      grid.emplace_back("-sticky");
      grid.emplace_back("w");
    }
    tk.call(grid);
  };

  // Container, logo and title.
  tk.call({"frame", paths::CONTAINER, "-background", "white", "-borderwidth", 1, "-relief", "raised"});
  tk.call({"place", paths::CONTAINER, "-relx", "0.5", "-rely", "0.5", "-anchor", "center", "-width", 750,
           "-height", 600});
  // The photo is made from the embedded base64 PNG, so no image file is read.
  tk.call({"image", "create", "photo", paths::LOGO_IMAGE, "-format", "png", "-data", gui::LOGO_PNG_BASE64});
  tk.call({"label", paths::LOGO, "-image", paths::LOGO_IMAGE, "-background", "white"});
  tk.call({"place", paths::LOGO, "-x", 20, "-y", 20, "-anchor", "nw"});
  tk.call({"label", paths::TITLE, "-text", WINDOW_TITLE, "-font", list_obj({"Noto Sans TC", 16, "bold"}),
           "-background", "white", "-foreground", "#333"});
  tk.call({"place", paths::TITLE, "-relx", "0.5", "-y", 60, "-anchor", "center"});

  // Form area: four equal columns; the log row takes the height left over.
  tk.call({"frame", paths::FORM, "-background", "white"});
  tk.call({"place", paths::FORM, "-x", 20, "-y", 90, "-width", 710, "-height", 480});
  tk.call({"grid", "columnconfigure", paths::FORM, list_obj({0, 1, 2, 3}), "-weight", 1});
  tk.call({"grid", "rowconfigure", paths::FORM, 7, "-weight", 1});

  // Row 0: server and port.
  row_frame(paths::SERVER_ROW, 0, 2, 2, true);
  text_label(std::string(paths::SERVER_ROW) + ".label", "VPN Server", 65);
  tk.call({"ttk::entry", paths::ENTRY_SERVER, "-width", 40});
  tk.call({"pack", paths::ENTRY_SERVER, "-side", "left", "-padx", list_obj({0, 20}), "-pady", 0});
  text_label(std::string(paths::SERVER_ROW) + ".port_label", "Port", 15);
  tk.call({"ttk::entry", paths::ENTRY_PORT, "-width", 11});
  // Starts from app_.port, which window_settings later overwrites with each port read from the
  // form.
  tk.call({paths::ENTRY_PORT, "insert", 0, app_.port});
  tk.call({"pack", paths::ENTRY_PORT, "-side", "left", "-padx", list_obj({2, 0}), "-pady", 0});

  // Row 1: certificate verification, ticked at start.
  tk.set_var(paths::VAR_VERIFY_CERT, 1);
  tk.call({"checkbutton", paths::CHECK_VERIFY_CERT, "-text", "Server Certificate Verification", "-variable",
           paths::VAR_VERIFY_CERT});
  checkbutton_look(paths::CHECK_VERIFY_CERT);
  tk.call({"grid", paths::CHECK_VERIFY_CERT, "-row", 1, "-column", 0, "-columnspan", 4, "-sticky", "w", "-padx", 135,
           "-pady", 2});

  // Row 2: user name or e-mail address.
  row_frame(paths::USER_ROW, 2, 2, 2, true);
  text_label(std::string(paths::USER_ROW) + ".label", "User / Email", 57);
  tk.call({"ttk::entry", paths::ENTRY_USERNAME, "-width", 61});
  tk.call({"pack", paths::ENTRY_USERNAME, "-side", "left", "-padx", 2, "-pady", 0});
  // A widget binding runs before the entry's class binding inserts the key, so the handler only
  // schedules the check for idle time, when the entry holds the new text.
  tk.call({"bind", paths::ENTRY_USERNAME, "<Key>", "::tamblix::username_key"});

  // Row 3: password.
  row_frame(paths::PASSWORD_ROW, 3, 2, 2, true);
  text_label(std::string(paths::PASSWORD_ROW) + ".label", "Password", 73);
  tk.call({"ttk::entry", paths::ENTRY_PASSWORD, "-width", 61, "-show", "*"});
  tk.call({"pack", paths::ENTRY_PASSWORD, "-side", "left", "-padx", 2, "-pady", 0});

  // Row 4: VPN type.
  row_frame(paths::TYPE_ROW, 4, 2, 2, true);
  text_label(std::string(paths::TYPE_ROW) + ".label", "VPN Type", 75);
  tk.set_var(paths::VAR_VPN_TYPE, "Auto");
  tk.call({"ttk::combobox", paths::COMBO_VPN_TYPE, "-textvariable", paths::VAR_VPN_TYPE, "-state", "readonly",
           "-width", 40, "-values", list_obj({"Auto", "WireGuard", "OpenVPN", "IPsec"})});
  tk.call({"pack", paths::COMBO_VPN_TYPE, "-side", "left", "-padx", list_obj({0, 40}), "-pady", 0});

  // Row 5: more routes and route-all.
  row_frame(paths::ROUTE_ROW, 5, 10, 2, true);
  tk.call({"ttk::button", paths::BUTTON_MORE_ROUTE, "-text", "More Route", "-style", "MoreRoute.TButton", "-command",
           "::tamblix::more_route"});
  tk.call({"pack", paths::BUTTON_MORE_ROUTE, "-side", "left", "-padx", list_obj({130, 20})});
  tk.set_var(paths::VAR_DEFAULT_ROUTE, 0);
  tk.call({"checkbutton", paths::CHECK_DEFAULT_ROUTE, "-text", "Route All Traffic Through VPN", "-variable",
           paths::VAR_DEFAULT_ROUTE});
  checkbutton_look(paths::CHECK_DEFAULT_ROUTE);
  tk.call({"pack", paths::CHECK_DEFAULT_ROUTE, "-side", "left"});
  // Fires on every write, by a click or by set_var, which is how prefill disables More Route; the
  // arguments Tcl appends to the command are ignored.
  tk.call({"trace", "add", "variable", paths::VAR_DEFAULT_ROUTE, "write", "::tamblix::route_all_changed"});

  // Row 6: the toggle button, centred.
  row_frame(paths::TOGGLE_ROW, 6, 0, list_obj({15, 10}), false);
  tk.call({"ttk::button", paths::BUTTON_TOGGLE, "-text", "Connect", "-style", "InitialConnect.TButton", "-command",
           "::tamblix::toggle"});
  tk.call({"pack", paths::BUTTON_TOGGLE, "-padx", 50, "-ipadx", 20, "-ipady", 2});

  // Row 7: the log area, a text with a scroll bar on its right.
  tk.call({"frame", paths::OUTPUT_FRAME});
  // The scrollbar moves the text's view, and the text reports its visible range back to the
  // scrollbar through -yscrollcommand.
  tk.call({"scrollbar", paths::OUTPUT_SCROLLBAR, "-command", list_obj({paths::OUTPUT_AREA, "yview"})});
  tk.call({"text", paths::OUTPUT_AREA, "-wrap", "word", "-height", 8, "-background", "#f9f9f9", "-borderwidth", 1,
           "-relief", "solid", "-font", list_obj({"Consolas", 11}), "-yscrollcommand",
           list_obj({paths::OUTPUT_SCROLLBAR, "set"})});
  tk.call({"pack", paths::OUTPUT_SCROLLBAR, "-side", "right", "-fill", "y"});
  tk.call({"pack", paths::OUTPUT_AREA, "-side", "left", "-fill", "both", "-expand", 1});
  tk.call({"grid", paths::OUTPUT_FRAME, "-row", 7, "-column", 0, "-columnspan", 4, "-sticky", "nsew", "-padx", 2,
           "-pady", 2});
  // Tags are named after the colours, so a line's colour name serves directly as its tag.
  for (const char* colour : {"red", "green", "blue"})
    tk.call({paths::OUTPUT_AREA, "tag", "configure", colour, "-foreground", colour});
}

void MainWindow::prefill() {
  const Options& args = app_.args;
  if (has_text(args.VServerPort)) tcl_.call({paths::ENTRY_SERVER, "insert", 0, *args.VServerPort});
  if (has_text(args.username)) tcl_.call({paths::ENTRY_USERNAME, "insert", 0, *args.username});
  if (has_text(args.password)) tcl_.call({paths::ENTRY_PASSWORD, "insert", 0, *args.password});
  if (!args.PREFER_TYPE.empty()) tcl_.set_var(paths::VAR_VPN_TYPE, args.PREFER_TYPE);
  // Through the trace this disables "More Route" before the first paint.
  if (args.IS_DEFAULT_ROUTE) tcl_.set_var(paths::VAR_DEFAULT_ROUTE, 1);
}

void MainWindow::plug_into_app() {
  // Each callback holds its own shared_ptr, so a worker that calls it while the window is being
  // destroyed still finds a dispatcher, already closed.
  std::shared_ptr<gui::UiDispatcher> dispatcher = dispatcher_;
  app_.window = this;
  app_.log.set_window_sink([this, dispatcher](const std::string& message, Colour colour) {
    // Returns at once, dropping the line, once the window is closed.
    dispatcher->call([&] { append_log_line(message, colour); });
  });
  app_.window_settings = [this, dispatcher] {
    ConnectionSettings settings;
    // call's result tells whether the form was read; when it was, the form's port becomes
    // app_.port.
    if (dispatcher->call([&] { settings = read_form(); })) {
      app_.port = settings.port;
    } else {
      // No window: empty settings, so the attempt ends at its first check.
      settings = ConnectionSettings{};
      settings.port = app_.port;
    }
    return settings;
  };
  // Runs on the calling thread; prompt_otp itself hands the dialog to the UI thread.
  app_.window_prompt_otp = [this] { return prompt_otp(); };
}

// Pending events can destroy the window, so closed_ is read again afterwards; false means the
// window is gone.
bool MainWindow::update_window() {
  if (closed_) return false;
  tcl_.script("update");
  return !closed_;
}

void MainWindow::append_log_line(const std::string& message, Colour colour) {
  if (closed_) return;
  std::string_view tag = colour_name(colour);
  Obj line = text_obj(message + "\n");
  // An empty colour name inserts the line without a tag.
  if (tag.empty()) {
    tcl_.call({paths::OUTPUT_AREA, "insert", "end", line});
  } else {
    tcl_.call({paths::OUTPUT_AREA, "insert", "end", line, tag});
  }
  // The end into view. `see end` would lay out every earlier line anew,
  // which takes Tk a minute for a line of a megabyte.
  tcl_.call({paths::OUTPUT_AREA, "yview", "moveto", "1.0"});
  // Paint the line now: the caller may go on with a long command.
  update_window();
}

ConnectionSettings MainWindow::read_form() {
  ConnectionSettings settings;
  settings.server = tcl_.call({paths::ENTRY_SERVER, "get"});
  settings.port = gui::parse_port_field(tcl_.call({paths::ENTRY_PORT, "get"}));
  settings.username = tcl_.call({paths::ENTRY_USERNAME, "get"});
  settings.password = tcl_.call({paths::ENTRY_PASSWORD, "get"});
  settings.vpn_type = tcl_.get_var(paths::VAR_VPN_TYPE);
  Tcl_Interp* interp = tcl_.interp();
  int route_all = 0;
  Tcl_Obj* route_value = Tcl_GetVar2Ex(interp, paths::VAR_DEFAULT_ROUTE, nullptr, TCL_GLOBAL_ONLY);
  // A missing or non-integer variable counts as 0, so only exactly 1 turns route-all on; the null
  // interpreter keeps a failed conversion from leaving an error message.
  if (!route_value || Tcl_GetIntFromObj(nullptr, route_value, &route_all) != TCL_OK) route_all = 0;
  settings.route_all = route_all == 1 ? 1 : 0;
  int verify = 1;
  Tcl_Obj* verify_value = Tcl_GetVar2Ex(interp, paths::VAR_VERIFY_CERT, nullptr, TCL_GLOBAL_ONLY);
  // Verification stays on when the variable is missing or not a boolean.
  if (!verify_value || Tcl_GetBooleanFromObj(nullptr, verify_value, &verify) != TCL_OK) verify = 1;
  settings.verify_cert = verify != 0;
  return settings;
}

void MainWindow::set_toggle(const gui::ButtonLook& look, std::optional<bool> enabled) {
  if (closed_) return;
  tcl_.call({paths::BUTTON_TOGGLE, "configure", "-text", look.text, "-style", look.style});
  // Without a value the disabled state is left as it is, so the e-mail detection can change the
  // look during an attempt without enabling the button.
  if (enabled) tcl_.call({paths::BUTTON_TOGGLE, "state", *enabled ? "!disabled" : "disabled"});
}

void MainWindow::on_username_change_schedule() {
  if (closed_) return;
  // One idle call is queued per key press, and each runs once the key has reached the entry.
  Tcl_DoWhenIdle(&MainWindow::idle_username_change, this);
}

void MainWindow::idle_username_change(ClientData data) {
  guarded("e-mail detection", [&] { static_cast<MainWindow*>(data)->app_.on_username_change(); });
}

void MainWindow::on_username_change() {
  if (closed_) return;
  const std::string user = tcl_.call({paths::ENTRY_USERNAME, "get"});
  if (gui::looks_like_email(user)) {
    tcl_.call({paths::ENTRY_PASSWORD, "delete", 0, "end"});
    tcl_.call({paths::ENTRY_PASSWORD, "configure", "-state", "disabled", "-style", "Disabled.TEntry"});
    set_toggle(gui::login_code_look(), std::nullopt);
    // The hint is logged once while login_code_prompt_shown stays set, however many e-mail texts
    // are typed.
    if (!app_.login_code_prompt_shown) {
      // Set before logging: the log's repaint runs queued key presses,
      // which must not log the hint again.
      app_.login_code_prompt_shown = true;
      app_.log_message(EMAIL_HINT, "blue");
    }
  } else {
    tcl_.call({paths::ENTRY_PASSWORD, "configure", "-state", "normal", "-style", "TEntry"});
    // Back from an e-mail text, the button shows Connect or Disconnect by the current connection
    // state.
    set_toggle(gui::connection_look(app_.connected.load()), std::nullopt);
  }
}

void MainWindow::route_all_changed() {
  if (closed_) return;
  int value = 0;
  Tcl_Obj* current = Tcl_GetVar2Ex(tcl_.interp(), paths::VAR_DEFAULT_ROUTE, nullptr, TCL_GLOBAL_ONLY);
  // Same reading as read_form: only exactly 1 disables More Route.
  if (!current || Tcl_GetIntFromObj(nullptr, current, &value) != TCL_OK) value = 0;
  tcl_.call({paths::BUTTON_MORE_ROUTE, "state", value == 1 ? "disabled" : "!disabled"});
}

void MainWindow::toggle_connection() {
  // An attempt or a teardown already runs (a press taken during a log
  // line's repaint): no second one.
  if (closed_ || busy()) return;
  if (!app_.connected.load()) {
    // Disabled before the worker starts, so Tk ignores further presses as well.
    set_toggle(gui::connecting_look(), false);
    attempt_running_ = true;
    try {
      dispatcher_->start_worker([this] { app_.connect_worker(); });
    } catch (const std::exception& error) {
      // The worker never started, so nothing will report back; flag and button are restored here.
      attempt_running_ = false;
      app_.log_message(std::string("Failed to start the connection attempt: ") + error.what(), "red");
      set_toggle(gui::connection_look(app_.connected.load()), true);
    }
    return;
  }
  // The teardown runs on the UI thread, and the flag makes a press handled during a log line's
  // repaint see busy(). On an exception the flag is cleared and connected is left unchanged.
  tearing_down_ = true;
  try {
    app_.disconnect_vpn();
  } catch (...) {
    tearing_down_ = false;
    throw;
  }
  tearing_down_ = false;
  app_.connected = false;
  set_toggle(gui::connection_look(false), true);
}

// Any exception of the attempt ends as a red log line, so it leaves neither the worker nor the
// timer handler.
void MainWindow::run_procedure() {
  try {
    if (procedure) procedure();
  } catch (const std::exception& error) {
    app_.log_message(std::string("Connection attempt failed: ") + error.what(), "red");
  } catch (...) {
    app_.log_message("Connection attempt failed.", "red");
  }
}

void MainWindow::connect_worker() {
  run_procedure();
  // Posted because the button may only be touched on the UI thread, where update_btn ends the
  // attempt.
  dispatcher_->post([this] { app_.update_btn(); });
}

void MainWindow::update_btn() {
  attempt_running_ = false;
  set_toggle(gui::connection_look(app_.connected.load()), true);
}

void MainWindow::automatic_attempt_timer(ClientData data) {
  auto* window = static_cast<MainWindow*>(data);
  // Cleared first: the timer has fired, and closing must not delete it again.
  window->automatic_attempt_ = nullptr;
  guarded("automatic attempt", [&] { window->run_automatic_attempt(); });
}

void MainWindow::run_automatic_attempt() {
  // A press in the first 100 ms already started an attempt.
  if (closed_ || busy()) return;
  // Held for the whole synchronous attempt, so presses handled while a log line repaints are
  // ignored; run_procedure catches everything, so the flag is always cleared.
  attempt_running_ = true;
  run_procedure();
  attempt_running_ = false;
  set_toggle(gui::connection_look(app_.connected.load()), true);
}

void MainWindow::open_more_route_window() {
  if (closed_) return;
  MoreRouteWindow::open(tcl_.interp(), app_);
}

// Runs on a worker or on the UI thread. The dialog is opened by a posted task, which cancels any
// earlier handover so only the newest one can be answered; then this polls every 100 ms until the
// code is answered or cancelled or the dispatcher closes.
std::optional<std::string> MainWindow::prompt_otp() {
  auto handover = std::make_shared<CodeHandover>();
  std::shared_ptr<gui::UiDispatcher> dispatcher = dispatcher_;
  bool posted = dispatcher->post([this, handover] {
    if (code_handover_) code_handover_->cancel();
    code_handover_ = handover;
    app_.ask();
  });
  // The post fails once the window is closed, and then there is no code.
  if (!posted) return std::nullopt;
  const bool on_ui_thread = dispatcher->on_ui_thread();
  for (;;) {
    switch (handover->state()) {
      case CodeHandover::State::Answered:
        return handover->code();
      case CodeHandover::State::Cancelled:
        return std::nullopt;
      case CodeHandover::State::Waiting:
        break;
    }
    if (dispatcher->closed()) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // On a worker the UI thread services the dialog in its own loop; on
    // the UI thread (the automatic attempt) this loop must do it.
    if (on_ui_thread) {
      try {
        if (!update_window()) return std::nullopt;
      } catch (const gui::TclError&) {
        return std::nullopt;
      }
    }
  }
}

void MainWindow::ask() {
  if (closed_ || !code_handover_) return;
  const gui::Tcl& tk = tcl_;
  const char* dialog = paths::CODE_DIALOG;
  // Any older dialog is destroyed first, so at most one exists.
  if (Tk_NameToWindow(tcl_.interp(), dialog, Tk_MainWindow(tcl_.interp())) != nullptr) {
    tk.call({"destroy", dialog});
  }
  // Tk_NameToWindow leaves an error message in the result when no such window exists.
  Tcl_ResetResult(tcl_.interp());
  tk.call({"toplevel", dialog});
  // Withdrawn while it is built, so it shows only once ::tk::PlaceWindow has placed it.
  tk.call({"wm", "withdraw", dialog});
  tk.call({"wm", "title", dialog, "Enter OTP"});
  tk.call({"wm", "transient", dialog, "."});
  // Closing the dialog through the window manager counts as Cancel.
  tk.call({"wm", "protocol", dialog, "WM_DELETE_WINDOW", "::tamblix::otp_cancel"});
  const std::string prompt = std::string(dialog) + ".prompt";
  tk.call({"ttk::label", prompt, "-text", "Enter the 6-digit OTP sent to your email:"});
  tk.call({"pack", prompt, "-padx", 12, "-pady", list_obj({12, 4}), "-anchor", "w"});
  tk.call({"ttk::entry", paths::CODE_ENTRY, "-width", 32});
  tk.call({"pack", paths::CODE_ENTRY, "-padx", 12, "-pady", 4, "-fill", "x"});
  const std::string buttons = std::string(dialog) + ".buttons";
  tk.call({"ttk::frame", buttons});
  tk.call({"pack", buttons, "-padx", 12, "-pady", list_obj({4, 12})});
  tk.call({"ttk::button", paths::CODE_ACCEPT, "-text", "OK", "-default", "active", "-command",
           "::tamblix::otp_accept"});
  tk.call({"ttk::button", paths::CODE_CANCEL, "-text", "Cancel", "-command", "::tamblix::otp_cancel"});
  tk.call({"pack", paths::CODE_ACCEPT, "-side", "left", "-padx", 4});
  tk.call({"pack", paths::CODE_CANCEL, "-side", "left", "-padx", 4});
  tk.call({"bind", paths::CODE_ENTRY, "<Return>", "::tamblix::otp_accept"});
  tk.call({"bind", paths::CODE_ENTRY, "<KP_Enter>", "::tamblix::otp_accept"});
  tk.call({"bind", dialog, "<Escape>", "::tamblix::otp_cancel"});
  tk.call({"bind", dialog, "<Map>", "::tamblix::otp_grab %W"});
  // Centred over the main window (there may be no window manager to place it).
  tk.call({"::tk::PlaceWindow", dialog, "widget", "."});
  tk.call({"focus", paths::CODE_ENTRY});
}

void MainWindow::settle_code_dialog(bool accepted) {
  if (closed_) return;
  // Taken out first, so a second accept or cancel from a queued event finds no handover and only
  // tidies up the dialog.
  std::shared_ptr<CodeHandover> handover = std::move(code_handover_);
  code_handover_.reset();
  if (handover) {
    if (accepted) {
      // Exactly as typed: no trimming, no check of the form.
      handover->answer(tcl_.call({paths::CODE_ENTRY, "get"}));
    } else {
      handover->cancel();
    }
  }
  // The dialog may already be gone, for instance after a repeated event.
  if (Tk_NameToWindow(tcl_.interp(), paths::CODE_DIALOG, Tk_MainWindow(tcl_.interp())) != nullptr) {
    tcl_.call({"grab", "release", paths::CODE_DIALOG});
    tcl_.call({"destroy", paths::CODE_DIALOG});
  }
  Tcl_ResetResult(tcl_.interp());
}

void MainWindow::destroy_handler(ClientData data, union _XEvent* event) {
  // The mask also delivers configure, map and other structure events of "."; only its destruction
  // closes the window.
  if (event->type != DestroyNotify) return;
  static_cast<MainWindow*>(data)->on_main_window_destroyed();
}

void MainWindow::on_main_window_destroyed() {
  // Reached from destroy_handler and from shut_down, but its steps run only once.
  if (closed_) return;
  closed_ = true;
  destroy_handler_set_ = false;  // Tk drops the handlers of a destroyed window
  // Waiting workers return at once from here on; closing tears nothing down.
  dispatcher_->close();
  if (automatic_attempt_) {
    Tcl_DeleteTimerHandler(automatic_attempt_);
    automatic_attempt_ = nullptr;
  }
  // Queued username checks hold a raw pointer to this window, so all of them are cancelled.
  Tcl_CancelIdleCall(&MainWindow::idle_username_change, this);
  // A worker waiting in prompt_otp then sees Cancelled and returns no code.
  if (code_handover_) {
    code_handover_->cancel();
    code_handover_.reset();
  }
}

// Lets the next window built in this process schedule an automatic attempt again.
void rearm_automatic_attempt() { g_automatic_attempt_scheduled = false; }

// Processes events until the window is closed; the window's destructor then runs shut_down, and 0
// is returned in every case.
int run_window_on(VPNApp& app, Tcl_Interp* interp, const std::function<void(MainWindow&)>& on_built) {
  MainWindow window(app, interp);
  if (on_built) on_built(window);
  while (!window.closed()) Tcl_DoOneEvent(TCL_ALL_EVENTS);
  return 0;
}

TkInterp create_tk_interp() {
  gui::init_tcl_library();
  TkInterp result;
  Tcl_Interp* interp = Tcl_CreateInterp();
  // Tk takes the application's name and class from argv0.
  Tcl_SetVar2(interp, "argv0", nullptr, "tamblix-client", TCL_GLOBAL_ONLY);
  if (Tcl_Init(interp) != TCL_OK || Tk_Init(interp) != TCL_OK) {
    // The message is taken before the interpreter that holds it is deleted.
    result.error = gui::obj_text(Tcl_GetObjResult(interp));
    Tcl_DeleteInterp(interp);
    return result;
  }
  result.interp = interp;
  return result;
}

}  // namespace tamblix
