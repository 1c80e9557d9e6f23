// The main window at work: pre-filling, the automatic attempt, the e-mail
// detection, route-all, the toggle button with its worker, and the log area.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>

#include "window_fixture.h"

namespace tamblix::test {
namespace {

namespace p = main_paths;
using namespace std::chrono_literals;

// A gate a scripted procedure waits at until the test opens it.
class Gate {
 public:
  // Sets the flag under the mutex before notifying, so a waiter that checks the predicate after
  // taking the lock cannot miss the change; a second call changes nothing, since the flag only
  // ever goes from false to true.
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Blocks the calling thread, here the worker running the scripted procedure, until open() has
  // run; the predicate form survives spurious wakeups and returns at once if the gate is already
  // open.
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_; once true it stays true, so each Gate opens only once.
  bool open_ = false;
};

// Sets only server, user and password; std::nullopt leaves a field absent, which differs from an
// empty string, and the NoPassword and EmptyPassword cases check that both give no automatic
// attempt.
Options options_with(std::optional<std::string> server, std::optional<std::string> user,
                     std::optional<std::string> password) {
  Options options;
  options.VServerPort = std::move(server);
  options.username = std::move(user);
  options.password = std::move(password);
  return options;
}

// ---------------------------------------------------------------- pre-fill

struct PrefillCase {
  // Also becomes the test name suffix through PrintTo and the naming lambda at instantiation, so
  // each name is a unique identifier of letters and digits.
  const char* name;
  Options options;
  // Expected texts read back from the form right after opening; route_all is both the expected
  // default-route variable and whether More Route is disabled, and automatic_attempt says whether
  // the procedure runs once without a press.
  const char* server;
  const char* user;
  const char* password;
  const char* type;
  const char* port;
  bool route_all;
  bool automatic_attempt;
};

// gtest finds this overload by argument-dependent lookup and prints just the case name in failure
// messages instead of dumping the struct's bytes.
void PrintTo(const PrefillCase& c, std::ostream* os) { *os << c.name; }

class MainWindowPrefillTest : public WindowTest, public ::testing::WithParamInterface<PrefillCase> {};

// Takes the Options by value, applies the change to that copy and returns it, so a table entry can
// set fields options_with does not cover; a captureless lambda converts to the function pointer.
Options with(Options options, void (*change)(Options&)) {
  change(options);
  return options;
}

// ServerUserPassword is the only case with a server, a user and a non-empty password, and the only
// one expecting an automatic attempt; unset port and type show as 443 and Auto, and the
// script-syntax texts must land in the entries literally.
const PrefillCase kPrefillCases[] = {
    {"Nothing", Options{}, "", "", "", "Auto", "443", false, false},
    {"ServerUserPassword", options_with("vpn.example.test", "alice", "s3cret"), "vpn.example.test", "alice", "s3cret",
     "Auto", "443", false, true},
    {"NoPassword", options_with("vpn.example.test", "alice", std::nullopt), "vpn.example.test", "alice", "", "Auto",
     "443", false, false},
    {"EmptyPassword", options_with("vpn.example.test", "alice", ""), "vpn.example.test", "alice", "", "Auto", "443",
     false, false},
    {"EmailUser", options_with(std::nullopt, "bob@example.com", std::nullopt), "", "bob@example.com", "", "Auto",
     "443", false, false},
    {"PortTypeAndRouteAll", with(Options{}, [](Options& o) {
       o.port = 8443;
       o.PREFER_TYPE = "OpenVPN";
       o.IS_DEFAULT_ROUTE = true;
     }),
     "", "", "", "OpenVPN", "8443", true, false},
    {"TextWithScriptSyntax", options_with("[exec touch pwned]", "$env(HOME) {x", std::nullopt),
     "[exec touch pwned]", "$env(HOME) {x", "", "Auto", "443", false, false},
};

TEST_P(MainWindowPrefillTest, FillsTheFormFromTheOptions) {
  const PrefillCase& c = GetParam();
  int attempts = 0;
  bool drawn_at_attempt = false;
  std::string button_during;
  bool disabled_during = true;
  // Records the window's state at the moment of the attempt rather than after it; disabled_during
  // starts true so the later EXPECT_FALSE passes only if the procedure actually wrote it.
  procedure = [&] {
    ++attempts;
    // winfo viewable gives "1" only when the button and all its ancestors are mapped, so this
    // shows the window was drawn before the attempt began.
    drawn_at_attempt = tk({"winfo", "viewable", p::BUTTON_TOGGLE}) == "1";
    button_during = toggle_text() + "/" + toggle_style();
    disabled_during = toggle_disabled();
  };
  open(c.options);
  // Before any event beyond the construction's own.
  EXPECT_EQ(tk({p::ENTRY_SERVER, "get"}), c.server);
  EXPECT_EQ(tk({p::ENTRY_USERNAME, "get"}), c.user);
  EXPECT_EQ(tk({p::ENTRY_PASSWORD, "get"}), c.password);
  EXPECT_EQ(tk({p::COMBO_VPN_TYPE, "get"}), c.type);
  EXPECT_EQ(tk({p::ENTRY_PORT, "get"}), c.port);
  EXPECT_EQ(tk({"set", p::VAR_DEFAULT_ROUTE}), c.route_all ? "1" : "0");
  EXPECT_EQ(tk({p::BUTTON_MORE_ROUTE, "instate", "disabled"}), c.route_all ? "1" : "0");
  // The verify-certificate variable is "1" in every case, so none of these options turns
  // verification off.
  EXPECT_EQ(tk({"set", p::VAR_VERIFY_CERT}), "1");
  // Pre-filling is no key press: an e-mail user leaves the password usable.
  EXPECT_EQ(tk({p::ENTRY_PASSWORD, "instate", "disabled"}), "0");
  EXPECT_EQ(toggle_text(), "Connect");
  // No file was created in the working directory, so the bracketed Tcl text was inserted as data
  // and never evaluated.
  EXPECT_FALSE(std::filesystem::exists("pwned"));

  if (c.automatic_attempt) {
    // During the automatic attempt the button still reads Connect in its initial style and stays
    // enabled, unlike a press, which shows Connecting... and disables it.
    ASSERT_TRUE(pump_until([&] { return attempts == 1; }));
    EXPECT_TRUE(drawn_at_attempt);
    EXPECT_EQ(button_during, "Connect/InitialConnect.TButton");
    EXPECT_FALSE(disabled_during);
  } else {
    // A predicate that never holds makes pump_until run the event loop for the full 300 ms, giving
    // a late attempt time to appear; its false result is ignored on purpose.
    pump_until([] { return false; }, 300ms);
    EXPECT_EQ(attempts, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MainWindowPrefillTest, ::testing::ValuesIn(kPrefillCases),
                         [](const ::testing::TestParamInfo<PrefillCase>& param) { return param.param.name; });

// ------------------------------------------------------- automatic attempt

class MainWindowAutomaticAttemptTest : public WindowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MainWindowAutomaticAttemptTest, RunsOnTheUiThreadAndEndsByTheEndOfRunRule) {
  const bool success = GetParam();
  bool on_ui_thread = false;
  int attempts = 0;
  // Runs inside the attempt; app().connected is set last because the end-of-run button update
  // reads it, e.g. true gives Disconnect with Disconnect.TButton.
  procedure = [&] {
    ++attempts;
    on_ui_thread = window().dispatcher().on_ui_thread();
    app().log_message("Starting New VPN Connection...", "blue");
    // A press taken while the line repaints starts no second attempt.
    tk({p::BUTTON_TOGGLE, "invoke"});
    app().log_message("Trying to connect via WireGuard...", "blue");
    app().connected = success;
  };
  open(options_with("vpn.example.test", "alice", "s3cret"));
  // Waits for the attempt and for busy() to clear; the extra 200 ms pump then gives a second
  // attempt, queued by the nested invoke, time to run.
  ASSERT_TRUE(pump_until([&] { return attempts == 1 && !window().busy(); }));
  pump_until([] { return false; }, 200ms);
  EXPECT_EQ(attempts, 1);
  EXPECT_TRUE(on_ui_thread);
  // Neither the automatic attempt nor the press made during it started a worker thread.
  EXPECT_EQ(window().dispatcher().workers_running(), 0);
  EXPECT_EQ(toggle_text(), success ? "Disconnect" : "Connect");
  EXPECT_EQ(toggle_style(), success ? "Disconnect.TButton" : "InitialConnect.TButton");
  EXPECT_FALSE(toggle_disabled());
}

// ::testing::Bool() yields false then true, named Failed and Connected.
INSTANTIATE_TEST_SUITE_P(Outcome, MainWindowAutomaticAttemptTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? std::string("Connected") : std::string("Failed");
                         });

TEST_F(WindowTest, AutomaticAttemptHappensOncePerProcess) {
  int attempts = 0;
  procedure = [&] { ++attempts; };
  open(options_with("vpn.example.test", "alice", "s3cret"));
  ASSERT_TRUE(pump_until([&] { return attempts == 1; }));
  // A second window in the same process, on a new interpreter.
  window_.reset();
  app_.reset();
  Tcl_DeleteInterp(interp_);
  interp_ = new_tk_interp();
  ASSERT_NE(interp_, nullptr);
  // Passing false for rearm keeps the once-per-process state the first window left, so attempts
  // staying at 1 after 300 ms shows the second window made none.
  open(options_with("vpn.example.test", "alice", "s3cret"), /*rearm=*/false);
  pump_until([] { return false; }, 300ms);
  EXPECT_EQ(attempts, 1);
}

// --------------------------------------------------------- e-mail detection

struct EmailCase {
  const char* name;
  // Entries are applied in order; "<BackSpace>" is a marker for one BackSpace key press, not text
  // to type.
  std::vector<std::string> keys;  // text to type, or "<BackSpace>"
  bool email;
};

// Together the cases show the rule: the trimmed text counts as an e-mail when it holds both '@'
// and '.', in any order, even if it is no valid address; "a@b." followed by one BackSpace leaves
// "a@b", which has no dot.
const EmailCase kEmailCases[] = {
    {"PlainUser", {"alice"}, false},
    {"Email", {"bob@example.com"}, true},
    {"AtAndDotInAnyOrder", {"a.b@c"}, true},
    {"DotBeforeAtOnly", {".@"}, true},
    {"AtWithoutDot", {"bob@example"}, false},
    {"DotWithoutAt", {"first.last"}, false},
    {"SpacesAround", {"  bob@example.com  "}, true},
    {"PatternRejectsButLooksLikeEmail", {"bob@example."}, true},
    {"DeleteTheAt", {"ab@c.d", "<BackSpace>", "<BackSpace>", "<BackSpace>"}, false},
    {"DeleteOnlyTheDot", {"a@b.", "<BackSpace>"}, false},
};

void PrintTo(const EmailCase& c, std::ostream* os) { *os << c.name; }

class MainWindowEmailTest : public WindowTest, public ::testing::WithParamInterface<EmailCase> {};

TEST_P(MainWindowEmailTest, SwitchesPasswordAndButton) {
  const EmailCase& c = GetParam();
  // Opened with no options, so the form is empty and no automatic attempt runs.
  open();
  // The password is typed first so the e-mail cases can show that detection empties it.
  type_into(p::ENTRY_PASSWORD, "secret");
  for (const std::string& keys : c.keys) {
    if (keys == "<BackSpace>") {
      press_key(p::ENTRY_USERNAME, "BackSpace");
    } else {
      type_into(p::ENTRY_USERNAME, keys);
    }
    // Pumping after each step runs the detection once per step, as it would with keys typed one at
    // a time.
    pump();
  }
  if (c.email) {
    EXPECT_EQ(tk({p::ENTRY_PASSWORD, "get"}), "");
    EXPECT_EQ(tk({p::ENTRY_PASSWORD, "instate", "disabled"}), "1");
    EXPECT_EQ(tk({p::ENTRY_PASSWORD, "cget", "-style"}), "Disabled.TEntry");
    EXPECT_EQ(toggle_text(), "Get Login Code");
    EXPECT_EQ(toggle_style(), "DisabledConnect.TButton");
  } else {
    // An e-mail text on the way emptied the password for good.
    const bool was_email = c.keys.size() > 1;
    // keys.size() > 1 picks out exactly the two BackSpace cases, and both pass through an e-mail
    // text before their last step.
    EXPECT_EQ(tk({p::ENTRY_PASSWORD, "get"}), was_email ? "" : "secret");
    EXPECT_EQ(tk({p::ENTRY_PASSWORD, "instate", "disabled"}), "0");
    EXPECT_EQ(tk({p::ENTRY_PASSWORD, "cget", "-style"}), "TEntry");
    EXPECT_EQ(toggle_text(), "Connect");
    EXPECT_EQ(toggle_style(), "InitialConnect.TButton");
  }
  EXPECT_FALSE(toggle_disabled());
  // The prompt flag stays set once shown, so it is expected both for e-mail endings and for the
  // BackSpace cases that were e-mail along the way.
  EXPECT_EQ(app().login_code_prompt_shown, c.email || c.keys.size() > 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, MainWindowEmailTest, ::testing::ValuesIn(kEmailCases),
                         [](const ::testing::TestParamInfo<EmailCase>& param) { return param.param.name; });

TEST_F(WindowTest, EmailHintIsLoggedOnceInBlueEvenForQueuedKeys) {
  const std::string hint =
      "Click the 'Get Login Code' button to have the verification code sent to the email address.";
  open();
  // Several keys queued before the first idle moment: the hint's repaint
  // runs the later detections, which must not log it again.
  press_key(p::ENTRY_USERNAME, "a");
  // "at" and "period" are the keysyms for '@' and '.'; with no pump between them all six keys
  // queue, and the text is an e-mail after "." and after each of c, d and e, four detections in
  // all.
  for (const char* key : {"at", "b", "period", "c", "d", "e"})
    tk({"event", "generate", p::ENTRY_USERNAME, "<KeyPress>", "-keysym", key});
  pump();
  EXPECT_EQ(tk({p::ENTRY_USERNAME, "get"}), "a@b.cde");
  // Exactly one hint line across those four detections.
  ASSERT_EQ(log_lines(), std::vector<std::string>{hint});
  // Line numbers here are 1-based, like Tk text indices.
  EXPECT_EQ(tags_of_line(1), std::vector<std::string>{"blue"});
  EXPECT_TRUE(app().login_code_prompt_shown);

  // Clearing by key presses makes the detection see a non-e-mail and restore Connect; a second
  // address afterwards relabels the button but adds no second hint.
  clear_by_keys(p::ENTRY_USERNAME);
  EXPECT_EQ(toggle_text(), "Connect");
  type_into(p::ENTRY_USERNAME, "carol@example.org");
  EXPECT_EQ(toggle_text(), "Get Login Code");
  EXPECT_EQ(log_lines(), std::vector<std::string>{hint});
}

TEST_F(WindowTest, EmailDetectionWhileConnectedOffersDisconnect) {
  open();
  // While connected, a plain user name gives Disconnect; an e-mail text then takes over the label.
  app().connected = true;
  type_into(p::ENTRY_USERNAME, "dave");
  EXPECT_EQ(toggle_text(), "Disconnect");
  EXPECT_EQ(toggle_style(), "Disconnect.TButton");
  type_into(p::ENTRY_USERNAME, "@x.y");
  EXPECT_EQ(toggle_text(), "Get Login Code");
}

TEST_F(WindowTest, OnlyKeysInTheUserFieldRunTheDetection) {
  open();
  // A widget insert produces no key event, and keys in the server field do not run the user-field
  // detection, so the e-mail text here changes nothing.
  tk({p::ENTRY_USERNAME, "insert", 0, "eve@example.com"});
  type_into(p::ENTRY_SERVER, "x");
  pump();
  EXPECT_EQ(toggle_text(), "Connect");
  EXPECT_EQ(tk({p::ENTRY_PASSWORD, "instate", "disabled"}), "0");
}

// ---------------------------------------------------------------- route-all

TEST_F(WindowTest, RouteAllSwitchesMoreRoute) {
  // Each invoke flips the checkbutton; the last step writes the variable directly and More Route
  // is enabled again, so the button follows the variable itself and not only clicks.
  open();
  const std::vector<std::pair<const char*, const char*>> steps = {
      {"invoke", "1"}, {"invoke", "0"}, {"invoke", "1"}, {"set0", "0"}};
  for (const auto& [action, disabled] : steps) {
    if (std::string(action) == "invoke") {
      tk({p::CHECK_DEFAULT_ROUTE, "invoke"});
    } else {
      tk({"set", p::VAR_DEFAULT_ROUTE, "0"});
    }
    EXPECT_EQ(tk({p::BUTTON_MORE_ROUTE, "instate", "disabled"}), disabled) << action;
  }
}

// ------------------------------------------------------ toggle and worker

class MainWindowToggleTest : public WindowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MainWindowToggleTest, PressRunsOneWorkerAndUpdatesTheButtonAtItsEnd) {
  const bool success = GetParam();
  // The gate holds the worker inside the procedure so the test can inspect the button while the
  // attempt is still running.
  Gate gate;
  std::atomic<int> attempts{0};
  // Atomics because the worker writes them while the test thread reads them.
  std::atomic<bool> on_worker{false};
  procedure = [&] {
    ++attempts;
    on_worker = !window().dispatcher().on_ui_thread();
    gate.wait();
    app().connected = success;
  };
  open();
  tk({p::BUTTON_TOGGLE, "invoke"});
  // Checked straight after the press, with no pump: the press itself shows Connecting..., greys
  // and disables the button before the worker finishes.
  EXPECT_EQ(toggle_text(), "Connecting...");
  EXPECT_EQ(toggle_style(), "Grey.TButton");
  EXPECT_TRUE(toggle_disabled());
  // Further presses do nothing while the worker runs.
  tk({p::BUTTON_TOGGLE, "invoke"});
  // The e-mail detection relabels the button but leaves it disabled.
  type_into(p::ENTRY_USERNAME, "frank@example.com");
  // The detection still runs during the attempt and changes only the label.
  EXPECT_EQ(toggle_text(), "Get Login Code");
  EXPECT_TRUE(toggle_disabled());

  // Releases the worker; the button becoming enabled again marks the end of the run.
  gate.open();
  ASSERT_TRUE(pump_until([&] { return !toggle_disabled(); }));
  // Only one attempt despite the second press at the disabled button.
  EXPECT_EQ(attempts, 1);
  EXPECT_TRUE(on_worker);
  EXPECT_EQ(toggle_text(), success ? "Disconnect" : "Connect");
  EXPECT_EQ(toggle_style(), success ? "Disconnect.TButton" : "InitialConnect.TButton");
  // The password field stays as the detection left it.
  EXPECT_EQ(tk({p::ENTRY_PASSWORD, "instate", "disabled"}), "1");
}

INSTANTIATE_TEST_SUITE_P(Outcome, MainWindowToggleTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? std::string("Connected") : std::string("Failed");
                         });

TEST_F(WindowTest, ProcedureThatThrowsStillEndsWithTheEndOfRunRule) {
  // The exception's message is logged as "Connection attempt failed: " plus what(), in red, and
  // the button still returns to Connect.
  procedure = [] { throw std::runtime_error("profile field missing"); };
  open();
  tk({p::BUTTON_TOGGLE, "invoke"});
  ASSERT_TRUE(pump_until([&] { return !toggle_disabled(); }));
  EXPECT_EQ(toggle_text(), "Connect");
  EXPECT_EQ(log_lines(), std::vector<std::string>{"Connection attempt failed: profile field missing"});
  EXPECT_EQ(tags_of_line(1), std::vector<std::string>{"red"});
}

// ------------------------------------------------ the worker and the window

TEST_F(WindowTest, WorkerReadsTheFormAndEachLogLineIsShownBeforeTheCallReturns) {
  // The marker is removed first so a file left by an earlier run cannot make the final check fail.
  const std::string marker = (std::filesystem::temp_directory_path() / "tamblix-gui-exec-marker").string();
  std::filesystem::remove(marker);
  // Holds Tcl command substitution, a variable reference and an unbalanced brace; it must reach
  // the log verbatim and create no marker file.
  const std::string literal = "Error [exec touch " + marker + "] $HOME {unbalanced";
  std::vector<std::string> last_line_after_each_call;
  ConnectionSettings settings;
  procedure = [&] {
    // gather_settings is called on the worker thread and reads the form as edited after opening,
    // not the Options.
    settings = app().gather_settings();
    for (const std::string& message : {std::string("Error one"), literal, std::string("Failed three")}) {
      app().log_message(message, "red");
      // Read back through the UI thread: the line is there already.
      window().dispatcher().call([&] {
        last_line_after_each_call.push_back(tk({p::OUTPUT_AREA, "get", "end-2l linestart", "end-2l lineend"}));
      });
    }
  };
  Options options = options_with("10.0.0.1", "alice", std::nullopt);
  options.port = 8443;
  open(options);
  // The edits override the options: " 10443 " is trimmed to 10443, the type becomes IPsec through
  // its variable, route-all turns on and certificate verification, which starts on, turns off.
  type_into(p::ENTRY_PASSWORD, "pw");
  tk({p::ENTRY_PORT, "delete", 0, "end"});
  tk({p::ENTRY_PORT, "insert", 0, " 10443 "});
  tk({"set", p::VAR_VPN_TYPE, "IPsec"});
  tk({p::CHECK_DEFAULT_ROUTE, "invoke"});
  tk({p::CHECK_VERIFY_CERT, "invoke"});
  tk({p::BUTTON_TOGGLE, "invoke"});
  ASSERT_TRUE(pump_until([&] { return !toggle_disabled(); }));

  EXPECT_EQ(settings.server, "10.0.0.1");
  EXPECT_EQ(settings.port, 10443);
  // gather_settings also stores the port on the application.
  EXPECT_EQ(app().port, 10443);
  EXPECT_EQ(settings.username, "alice");
  EXPECT_EQ(settings.password, "pw");
  EXPECT_EQ(settings.vpn_type, "IPsec");
  EXPECT_EQ(settings.route_all, 1);
  EXPECT_FALSE(settings.verify_cert);
  EXPECT_EQ(last_line_after_each_call, (std::vector<std::string>{"Error one", literal, "Failed three"}));
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"Error one", literal, "Failed three"}));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(WindowTest, PortFieldThatIsNoIntegerGives443) {
  ConnectionSettings settings;
  procedure = [&] { settings = app().gather_settings(); };
  Options options;
  options.port = 8443;
  open(options);
  tk({p::ENTRY_PORT, "delete", 0, "end"});
  // "84x3" is no integer, so the port falls back to 443, overriding the 8443 from the options as
  // well.
  tk({p::ENTRY_PORT, "insert", 0, "84x3"});
  tk({p::BUTTON_TOGGLE, "invoke"});
  ASSERT_TRUE(pump_until([&] { return !toggle_disabled(); }));
  EXPECT_EQ(settings.port, 443);
  EXPECT_EQ(app().port, 443);
}

TEST_F(WindowTest, LogLinesKeepColoursTextAndScrollToTheEnd) {
  open();
  // Logged on the UI thread: shown at once.
  app().log_message("Failed red", "red");
  app().log_message("==> WireGuard VPN connected !!", "green");
  app().log_message("Starting New VPN Connection...", "blue");
  app().log_message("Error plain", "");
  app().log_message("Error odd colour", "purple");
  // Seven calls give six lines: this message is not shown.
  app().log_message("hidden without the debug option", "red");
  // The explicit length 16 keeps the embedded NUL; the lone \xff byte, not valid UTF-8, comes back
  // as \xc3\xbf, the UTF-8 form of U+00FF.
  app().log_message(std::string("Error nul\0inside", 16) + " and \xff byte end", "");
  const std::vector<std::string> lines = log_lines();
  ASSERT_EQ(lines.size(), 6U);
  EXPECT_EQ(lines[0], "Failed red");
  EXPECT_EQ(lines[4], "Error odd colour");
  EXPECT_EQ(lines[5], std::string("Error nul\0inside", 16) + " and \xc3\xbf byte end");
  // red, green and blue become tags; an empty colour and "purple" give none.
  const std::vector<std::vector<std::string>> tags = {{"red"}, {"green"}, {"blue"}, {}, {}, {}};
  for (int line = 1; line <= 6; ++line) EXPECT_EQ(tags_of_line(line), tags[line - 1]) << line;

  // Forty more lines overflow the view; a last yview value of "1.0" means the bottom is visible.
  for (int i = 0; i < 40; ++i) app().log_message("Error line " + std::to_string(i), "blue");
  EXPECT_EQ(tk_list({p::OUTPUT_AREA, "yview"}).back(), "1.0");
  // After scrolling to the top, a new line scrolls the view back to the end.
  tk({p::OUTPUT_AREA, "yview", "moveto", "0"});
  EXPECT_NE(tk_list({p::OUTPUT_AREA, "yview"}).back(), "1.0");
  app().log_message("Error after scrolling up", "");
  EXPECT_EQ(tk_list({p::OUTPUT_AREA, "yview"}).back(), "1.0");
}

}  // namespace
}  // namespace tamblix::test
