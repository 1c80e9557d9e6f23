// The login-code dialog (on a worker and during the automatic attempt) and
// the teardown behind Disconnect.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include "fake_system.h"
#include "window_fixture.h"

namespace tamblix::test {
namespace {

namespace p = main_paths;

// Three answers hand over the typed text; the other three dismiss the dialog and must yield no
// code.
enum class Answer { TypeAndReturn, TypeAndOk, OkEmpty, CancelButton, EscapeKey, WindowManagerClose };

struct DialogCase {
  const char* name;
  // True: the attempt starts from the Connect button and asks from a worker; false: it starts on
  // opening with a filled form and asks on the UI thread.
  bool on_worker;
  Answer answer;
  std::string typed;
  // nullopt for a dismissed dialog; an empty string still counts as a code.
  std::optional<std::string> expected;
};

void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.name; }

const DialogCase kDialogCases[] = {
    {"WorkerCode", true, Answer::TypeAndReturn, "123456", "123456"},
    {"WorkerSpacesKept", true, Answer::TypeAndOk, " 12 34 ", " 12 34 "},
    {"WorkerAnyTextAccepted", true, Answer::TypeAndOk, "abc", "abc"},
    {"WorkerEmptyIsACode", true, Answer::OkEmpty, "", ""},
    {"WorkerCancel", true, Answer::CancelButton, "123", std::nullopt},
    {"WorkerEscape", true, Answer::EscapeKey, "", std::nullopt},
    {"WorkerClosedByWindowManager", true, Answer::WindowManagerClose, "99", std::nullopt},
    {"UiThreadCode", false, Answer::TypeAndReturn, "654321", "654321"},
    {"UiThreadEmpty", false, Answer::OkEmpty, "", ""},
    {"UiThreadCancel", false, Answer::CancelButton, "", std::nullopt},
    {"UiThreadClosedByWindowManager", false, Answer::WindowManagerClose, "", std::nullopt},
};

class MainWindowDialogTest : public WindowTest, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(MainWindowDialogTest, HandsOverTheCodeOrNothing) {
  const DialogCase& c = GetParam();
  // Written by the attempt, possibly on a worker thread, and read by the pumping loop, hence
  // atomic.
  std::atomic<bool> done{false};
  // Starts as "unset" so that an attempt that never asked differs from both nullopt and "".
  std::optional<std::string> result = "unset";
  bool ran_on_worker = false;
  // Runs as the connection attempt; it records which thread it ran on and the dialog's answer.
  procedure = [&] {
    ran_on_worker = !window().dispatcher().on_ui_thread();
    result = app().prompt_otp();
    done = true;
  };
  // Read while the dialog is still open, because it is destroyed once answered.
  struct Seen {
    std::string title, prompt, show, transient, grab;
  } seen;
  every_tick_until([&] {
    // Answers only once the dialog exists and holds the grab, that is, once it is modal; until
    // then the callback returns false and is tried again on the next tick.
    if (!exists(p::CODE_DIALOG) || tk({"grab", "current"}) != p::CODE_DIALOG) return false;
    seen = {tk({"wm", "title", p::CODE_DIALOG}), tk({std::string(p::CODE_DIALOG) + ".prompt", "cget", "-text"}),
            tk({p::CODE_ENTRY, "cget", "-show"}), tk({"wm", "transient", p::CODE_DIALOG}),
            tk({"grab", "current"})};
    // Nothing is typed for empty text, so OkEmpty submits an untouched entry.
    if (!c.typed.empty()) type_into(p::CODE_ENTRY, c.typed);
    switch (c.answer) {
      case Answer::TypeAndReturn:
        press_key(p::CODE_ENTRY, "Return");
        break;
      case Answer::TypeAndOk:
      case Answer::OkEmpty:
        tk({p::CODE_ACCEPT, "invoke"});
        break;
      case Answer::CancelButton:
        tk({p::CODE_CANCEL, "invoke"});
        break;
      case Answer::EscapeKey:
        press_key(p::CODE_ENTRY, "Escape");
        break;
      case Answer::WindowManagerClose:
        send_wm_delete(p::CODE_DIALOG);
        break;
    }
    return true;
  });
  if (c.on_worker) {
    open();
    tk({p::BUTTON_TOGGLE, "invoke"});
  } else {
    // A filled form makes opening start the automatic attempt at once, on the UI thread.
    Options options;
    options.VServerPort = "vpn.example.test";
    options.username = "alice";
    options.password = "s3cret";
    open(options);
  }
  // Waits for the attempt to end and for the window to leave its busy state before the aftermath
  // is checked.
  ASSERT_TRUE(pump_until([&] { return done.load() && !window().busy(); }));
  EXPECT_EQ(ran_on_worker, c.on_worker);
  EXPECT_EQ(result, c.expected);
  EXPECT_EQ(seen.title, "Enter OTP");
  EXPECT_EQ(seen.prompt, "Enter the 6-digit OTP sent to your email:");
  // An empty -show leaves the typed code readable.
  EXPECT_EQ(seen.show, "");
  EXPECT_EQ(seen.transient, ".");
  EXPECT_EQ(seen.grab, p::CODE_DIALOG);
  // Whatever the answer, the dialog is destroyed, its grab is released and the button returns to
  // an enabled Connect.
  EXPECT_FALSE(exists(p::CODE_DIALOG));
  EXPECT_EQ(tk({"grab", "current"}), "");
  EXPECT_EQ(toggle_text(), "Connect");
  EXPECT_FALSE(toggle_disabled());
}

INSTANTIATE_TEST_SUITE_P(Cases, MainWindowDialogTest, ::testing::ValuesIn(kDialogCases),
                         [](const ::testing::TestParamInfo<DialogCase>& param) { return param.param.name; });

// ----------------------------------------------------------------- teardown

struct TeardownCase {
  const char* name;
  std::string scenario;
  bool ipsec_on_path;
  // Expected fake-system journal in order: both probes run in every case, and "sudo ipsec status"
  // only when ipsec is on the path.
  std::vector<std::string> commands;
  std::vector<std::string> lines;  // all green
};

void PrintTo(const TeardownCase& c, std::ostream* os) { *os << c.name; }

const std::string kWgProbe = "sudo ip a show dev ToKavroWG";
const std::string kOvProbe = "sudo ip a show dev ToKavroOV";

// A failed stop command is still followed by its disconnected line, and a status line that names
// the connection in any form, such as "ToKavroIPsec{1}", leads to the stop.
const TeardownCase kTeardownCases[] = {
    {"NothingUp", "", false, {kWgProbe, kOvProbe}, {}},
    {"NothingUpIpsecIdle", "when ipsec status\n  stdout Security Associations (0 up, 0 connecting):\n", true,
     {kWgProbe, kOvProbe, "sudo ipsec status"}, {}},
    {"WireGuardUp", "when ip a show dev ToKavroWG\n  exit 0\n", false,
     {kWgProbe, "sudo ip link del dev ToKavroWG", kOvProbe}, {"WireGuard VPN is disconnected."}},
    {"OpenVpnUp", "when ip a show dev ToKavroOV\n  exit 0\n", false,
     {kWgProbe, kOvProbe, "sudo pkill openvpn"}, {"OpenVPN is disconnected."}},
    {"IpsecNamedWhileConnecting", "when ipsec status\n  stdout ToKavroIPsec[1]: CONNECTING, 10.0.0.1[%any]\n", true,
     {kWgProbe, kOvProbe, "sudo ipsec status", "sudo ipsec stop"}, {"IPsec VPN is disconnected."}},
    {"AllUpAndEveryStopFails",
     "when ip a show dev ToKavroWG\n  exit 0\nwhen ip a show dev ToKavroOV\n  exit 0\n"
     "when ip link del dev ToKavroWG\n  exit 1\n  stderr Cannot find device\nwhen pkill openvpn\n  exit 1\n"
     "when ipsec status\n  stdout ToKavroIPsec{1}:  INSTALLED, TUNNEL\nwhen ipsec stop\n  exit 7\n",
     true,
     {kWgProbe, "sudo ip link del dev ToKavroWG", kOvProbe, "sudo pkill openvpn", "sudo ipsec status",
      "sudo ipsec stop"},
     {"WireGuard VPN is disconnected.", "OpenVPN is disconnected.", "IPsec VPN is disconnected."}},
};

class MainWindowTeardownTest : public WindowTest, public ::testing::WithParamInterface<TeardownCase> {};

TEST_P(MainWindowTeardownTest, DisconnectTearsDownWhatIsFound) {
  const TeardownCase& c = GetParam();
  FakeSystem system;
  system.set_scenario(c.scenario);
  if (c.ipsec_on_path) system.provide_on_path("ipsec");
  system.enter();
  open();
  // Marks the window connected and shows Disconnect, so the press takes the teardown branch.
  app().connected = true;
  tk({p::BUTTON_TOGGLE, "configure", "-text", "Disconnect"});
  tk({p::BUTTON_TOGGLE, "invoke"});
  // Checked straight after invoke with no pumping, so the teardown must run within the press
  // itself.
  EXPECT_EQ(system.journal_lines(), c.commands);
  EXPECT_EQ(log_lines(), c.lines);
  // Tk text lines count from 1; each logged line carries only the "green" tag.
  for (int line = 1; line <= static_cast<int>(c.lines.size()); ++line)
    EXPECT_EQ(tags_of_line(line), std::vector<std::string>{"green"});
  EXPECT_FALSE(app().connected.load());
  EXPECT_EQ(toggle_text(), "Connect");
  EXPECT_EQ(toggle_style(), "InitialConnect.TButton");
  EXPECT_FALSE(toggle_disabled());
}

INSTANTIATE_TEST_SUITE_P(Cases, MainWindowTeardownTest, ::testing::ValuesIn(kTeardownCases),
                         [](const ::testing::TestParamInfo<TeardownCase>& param) { return param.param.name; });

TEST_F(WindowTest, PressDuringTheTeardownStartsNothing) {
  FakeSystem system;
  system.set_scenario("when ip a show dev ToKavroWG\n  exit 0\n");
  system.enter();
  int attempts = 0;
  procedure = [&] { ++attempts; };
  open();
  app().connected = true;
  // The teardown's log line repaints the window and runs this press.
  tk({"after", "idle", p::BUTTON_TOGGLE, "invoke"});
  // This press runs the teardown; the queued press lands during it and must start no attempt and
  // no second teardown, so the journal holds a single probe sequence.
  tk({p::BUTTON_TOGGLE, "invoke"});
  // Runs whatever events remain, so a late attempt would still be counted.
  pump();
  EXPECT_EQ(attempts, 0);
  EXPECT_EQ(system.journal_lines(),
            (std::vector<std::string>{kWgProbe, "sudo ip link del dev ToKavroWG", kOvProbe}));
  EXPECT_EQ(toggle_text(), "Connect");
}

TEST_F(WindowTest, ClosingTheWindowTearsNothingDown) {
  FakeSystem system;
  system.set_scenario("when ip a show dev ToKavroWG\n  exit 0\n");
  system.provide_on_path("ipsec");
  system.enter();
  open();
  app().connected = true;
  send_wm_delete(".");
  ASSERT_TRUE(pump_until([&] { return window().closed(); }));
  // Destroys the window before the journal is read, so anything its destruction ran would show up
  // too.
  window_.reset();
  EXPECT_TRUE(system.journal_lines().empty());
}

}  // namespace
}  // namespace tamblix::test
