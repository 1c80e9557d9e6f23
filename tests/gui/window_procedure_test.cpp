// Whole attempts from the window: the real connection procedure on a worker
// (or, for the automatic attempt, on the UI thread) against the test HTTPS
// server and the stand-in sudo, seen through the toggle button, the log
// area and the code dialog.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "fake_system.h"
#include "https_server.h"
#include "window_fixture.h"

namespace tamblix::test {
namespace {

namespace p = main_paths;

// Scenario text for FakeSystem in which the probe `ip a show ToKavroWG` exits 0. The cases that
// use it expect the WireGuard line "connected", and the case with an empty scenario expects
// "WireGuard VPN connection failed." instead.
const std::string kWireGuardUp = "when ip a show ToKavroWG\n  exit 0\n";
// The probe run at disconnect uses the `dev` form. It is appended to every case's scenario so that
// a disconnect finds the interface and removes it, which the journal check at the end of the test
// relies on.
const std::string kWireGuardFoundAtDisconnect = "when ip a show dev ToKavroWG\n  exit 0\n";
// The first log line whenever the form has no password, logged before the attempt's own lines (see
// the MailedCode and CodeDialogCancelled cases).
const char* const kHint =
    "Click the 'Get Login Code' button to have the verification code sent to the email address.";

// How a case answers the code dialog. None means a password is typed and no dialog is expected.
// Mailed types the code the server last mailed. Cancel presses the dialog's cancel button.
enum class Code { None, Mailed, Cancel };

// One full attempt: the form's user and password, the scenario prefix, the expected end state and
// the exact log lines after the toggle is enabled again.
struct RealCase {
  const char* name;
  std::string user;
  std::string password;
  std::string scenario;
  Code code;
  bool connected;
  std::vector<std::string> lines;
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const RealCase& c, std::ostream* os) { *os << c.name; }

// The MailedCode lines show the two requests of a code attempt. The first verification line is for
// the code request and the second is for the login that follows it. A cancelled dialog stops the
// attempt right after the "Sent" line.
const RealCase kRealCases[] = {
    {"PasswordWireGuardUp", "alice", "s3cret", kWireGuardUp, Code::None, true,
     {"Starting New VPN Connection...", "Start Auto VPN ... Authentication...",
      "Server Certificate Verification Successful.", "Trying to connect via WireGuard...",
      "==> WireGuard VPN connected !!", "==> Remote Subnet: 192.168.50.0/24"}},
    {"PasswordWireGuardDown", "alice", "s3cret", "", Code::None, false,
     {"Starting New VPN Connection...", "Start Auto VPN ... Authentication...",
      "Server Certificate Verification Successful.", "Trying to connect via WireGuard...",
      "WireGuard VPN connection failed."}},
    {"WrongPassword", "alice", "wrong", kWireGuardUp, Code::None, false,
     {"Starting New VPN Connection...", "Start Auto VPN ... Authentication...",
      "Server Certificate Verification Successful.", "Error! VPN connection attempt unsuccessful."}},
    {"MailedCode", "alice@example.com", "", kWireGuardUp, Code::Mailed, true,
     {kHint, "Starting New VPN Connection...", "Server Certificate Verification Successful.",
      "Sent 6-digit login code to: alice@example.com", "Start Auto VPN ... Authentication...",
      "Server Certificate Verification Successful.", "Trying to connect via WireGuard...",
      "==> WireGuard VPN connected !!", "==> Remote Subnet: 192.168.50.0/24"}},
    {"CodeDialogCancelled", "alice@example.com", "", kWireGuardUp, Code::Cancel, false,
     {kHint, "Starting New VPN Connection...", "Server Certificate Verification Successful.",
      "Sent 6-digit login code to: alice@example.com"}},
};

class WindowProcedureTest : public WindowTest {
 protected:
  // The base setup runs first, so the window fixture exists before the server's profile and the
  // environment are prepared.
  void SetUp() override {
    WindowTest::SetUp();
    server.serve_profile_file("full.json");
    // Overwrites (third argument 1) any earlier values, so the procedure, which runs in this test
    // process, reads the test server's settings.
    for (const auto& [name, value] : HttpsServer::client_environment()) setenv(name.c_str(), value.c_str(), 1);
    // Replaces the fixture's procedure with the real connection logic, so the toggle button runs a
    // whole attempt.
    procedure = [this] { app().vpn_connection_logic(); };
  }

  void fill_form(const std::string& user, const std::string& password) {
    type_into(p::ENTRY_SERVER, HttpsServer::kHost);
    // The port entry is cleared before typing, because typing only appends to the text it already
    // holds.
    tk({p::ENTRY_PORT, "delete", 0, "end"});
    type_into(p::ENTRY_PORT, std::to_string(server.port()));
    type_into(p::ENTRY_USERNAME, user);
    // An empty password leaves the entry empty. That is what switches the toggle to "Get Login
    // Code" (checked right after the form is filled).
    if (!password.empty()) type_into(p::ENTRY_PASSWORD, password);
    // The VPN type is set through its Tcl variable rather than through a widget.
    tk({"set", p::VAR_VPN_TYPE, "WireGuard"});
  }

  // Substring match over every journal line, because a journaled command line carries arguments
  // around the part being checked.
  bool journal_mentions(const std::string& text) {
    for (const std::string& line : system.journal_lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  HttpsServer server;
  FakeSystem system;
};

class WindowProcedureCaseTest : public WindowProcedureTest, public ::testing::WithParamInterface<RealCase> {};

TEST_P(WindowProcedureCaseTest, ToggleStatesThroughARealAttempt) {
  const RealCase& c = GetParam();
  // The disconnect probe is appended after the case's own scenario, so an empty scenario still has
  // the interface found at disconnect.
  system.set_scenario(c.scenario + kWireGuardFoundAtDisconnect);
  system.enter();
  open();
  fill_form(c.user, c.password);
  EXPECT_EQ(toggle_text(), c.code == Code::None ? "Connect" : "Get Login Code");
  if (c.code != Code::None) {
    // Registered before the toggle is invoked, because the dialog only appears during the attempt.
    // Typing waits until the dialog holds the grab, which means it is up and modal.
    every_tick_until([&] {
      if (!exists(p::CODE_DIALOG) || tk({"grab", "current"}) != p::CODE_DIALOG) return false;
      if (c.code == Code::Mailed) {
        type_into(p::CODE_ENTRY, server.last_mailed_code());
        tk({p::CODE_ACCEPT, "invoke"});
      } else {
        tk({p::CODE_CANCEL, "invoke"});
      }
      return true;
    });
  }
  // Invoking returns at once. The button stays grey and disabled while the attempt runs, and
  // pumping ends when it is enabled again.
  tk({p::BUTTON_TOGGLE, "invoke"});
  EXPECT_EQ(toggle_text(), "Connecting...");
  EXPECT_EQ(toggle_style(), "Grey.TButton");
  EXPECT_TRUE(toggle_disabled());
  ASSERT_TRUE(pump_until([&] { return !toggle_disabled(); }));

  EXPECT_EQ(app().connected.load(), c.connected);
  EXPECT_EQ(toggle_text(), c.connected ? "Disconnect" : "Connect");
  EXPECT_EQ(toggle_style(), c.connected ? "Disconnect.TButton" : "InitialConnect.TButton");
  EXPECT_EQ(log_lines(), c.lines);
  // Only connected cases go on to disconnect.
  if (!c.connected) return;

  // The disconnect happens inside the invoke: its results are checked without pumping any events.
  tk({p::BUTTON_TOGGLE, "invoke"});
  EXPECT_FALSE(app().connected.load());
  EXPECT_EQ(toggle_text(), "Connect");
  EXPECT_EQ(log_lines().back(), "WireGuard VPN is disconnected.");
  EXPECT_TRUE(journal_mentions("sudo ip link del dev ToKavroWG"));
}

// Test names come from each case's name field instead of its index.
INSTANTIATE_TEST_SUITE_P(Cases, WindowProcedureCaseTest, ::testing::ValuesIn(kRealCases),
                         [](const ::testing::TestParamInfo<RealCase>& param) { return param.param.name; });

// The options carry a password, so the attempt starts on its own without any click.
TEST_F(WindowProcedureTest, AutomaticAttemptConnectsFromTheOptions) {
  system.set_scenario(kWireGuardUp);
  system.enter();
  Options options;
  options.VServerPort = HttpsServer::kHost;
  options.port = server.port();
  options.username = "alice";
  options.password = "s3cret";
  options.PREFER_TYPE = "WireGuard";
  open(options);
  // Waits for the "Disconnect" text rather than for an enabled button, because the button can be
  // enabled before the automatic attempt has started.
  ASSERT_TRUE(pump_until([&] { return toggle_text() == "Disconnect"; }));
  EXPECT_TRUE(app().connected.load());
  EXPECT_EQ(toggle_style(), "Disconnect.TButton");
  EXPECT_FALSE(toggle_disabled());
  EXPECT_EQ(log_lines().back(), "==> Remote Subnet: 192.168.50.0/24");
}

TEST_F(WindowProcedureTest, RoutesAddedInTheWindowReachTheAttempt) {
  system.set_scenario(kWireGuardUp);
  system.enter();
  open();
  fill_form("alice", "s3cret");
  tk({p::BUTTON_MORE_ROUTE, "invoke"});
  // The routes window is taken as the last child of ".", and the prefix check guards that
  // assumption.
  const std::string routes = tk_list({"winfo", "children", "."}).back();
  ASSERT_EQ(routes.substr(0, 7), ".routes");
  tk({routes + ".c.entry_row.subnet", "insert", 0, "10.77.0.0/16"});
  tk({routes + ".c.entry_row.add", "invoke"});
  tk({p::BUTTON_TOGGLE, "invoke"});
  ASSERT_TRUE(pump_until([&] { return !toggle_disabled(); }));
  EXPECT_TRUE(app().connected.load());
  // The subnet typed in the routes window must show up in a command the attempt ran.
  EXPECT_TRUE(journal_mentions("10.77.0.0/16"));
}

}  // namespace
}  // namespace tamblix::test
