// Hostile local input: huge, control-laden and invalid UTF-8 texts in every
// field, and ports at the ends of the integer range, from the command line
// (the whole program) and from the window's settings (the procedure in this
// process). Nothing crashes or hangs; each run ends with the usual messages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "fake_system.h"
#include "https_server.h"
#include "shell/process_values.h"
#include "tls_script_server.h"
#include "vpn_app.h"

namespace tamblix::test {
namespace {

// The longest single word Linux passes to a program (MAX_ARG_STRLEN less
// its NUL): a command line cannot carry 1 MB in one word; the window can.
const std::size_t kLongestWord = 128 * 1024 - 1;
const std::string kMegabyte(1024 * 1024, 'a');
const std::string kControls = std::string("al\x01i\x1b[2J\tce\r\n\x7f", 14) + std::string("\0x", 2);
const std::string kBadUtf8 = "\xff\xfe\xc3(\xe2\x82 \xed\xa0\x80";

const std::vector<std::string> kStartLines = {
    "wireguard is already installed. (O)",
    "openvpn is already installed. (O)",
    "strongswan is already installed. (O)",
};
const std::string kStarting = "Starting New VPN Connection...";
const std::string kAuth = "Start Auto VPN ... Authentication...";
const std::string kCompleted = "VPN connection attempt completed.";
const std::string kRefused = "Error! VPN connection attempt unsuccessful.";
const std::string kVerified = "Server Certificate Verification Successful.";
const std::string kBadAddress = "Request Error: invalid server address or port";
const std::string kCodeTransport = "Request Error while connecting to server.";

// Routers that read any request, however long: one refuses every login
// with a Digest challenge (so the client sends its user name once more),
// the other answers every request with a profile that disables the user.
const std::string kChallenge =
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"Kavro\", nonce=\"bm9uY2U\", "
    "algorithm=MD5, qop=\"auth\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const std::string kDisabledBody = R"({"0Version": "1", "0Teleworker_VPN_Enabled": "0"})";
const std::string kDisabled = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(kDisabledBody.size()) + "\r\nConnection: close\r\n\r\n" + kDisabledBody;

// A line that only has to start with the text (curl's own wording follows).
std::string starts(const std::string& text) { return "^" + text; }

void expect_lines(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  ASSERT_EQ(got.size(), want.size()) << ::testing::PrintToString(got);
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (!want[i].empty() && want[i][0] == '^') {
      EXPECT_EQ(got[i].rfind(want[i].substr(1), 0), 0u) << got[i].substr(0, 200);
    } else {
      EXPECT_EQ(got[i], want[i]) << "line " << i;
    }
  }
}

struct CliCase {
  const char* name;
  std::vector<std::string> args;  // "{challenge}" / "{disabled}": the port of that router
  std::vector<std::string> out;   // after the start-up lines
  int exit_status;
  std::string err_start;          // what standard error starts with (empty: nothing)
};

void PrintTo(const CliCase& c, std::ostream* out) { *out << c.name; }

std::vector<CliCase> cli_cases() {
  const std::string big(kLongestWord, 'a');
  const std::string big_email = std::string(kLongestWord - 12, 'a') + "@example.net";
  auto with = [&](const char* router, std::vector<std::string> extra) {
    std::vector<std::string> args = {"--cli", "-s", "127.0.0.1", "-P", router};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  return {
      {"server_text_of_128_KiB", {"--cli", "-s", big, "-u", "alice", "-p", "s3cret"},
       {kStarting, kAuth, starts("Request Error: "), kCompleted}, 0, ""},
      {"server_text_with_controls_and_bad_utf8",
       {"--cli", "-s", "vpn" + kControls.substr(0, 12) + kBadUtf8 + ".example.net", "-u", "alice", "-p", "s3cret"},
       {kStarting, kAuth, kBadAddress, kCompleted}, 0, ""},
      // The Digest login goes out; the router refuses a user it cannot read.
      {"user_name_of_128_KiB", with("{challenge}", {"-u", big, "-p", "s3cret"}),
       {kStarting, kAuth, kVerified, kRefused, kCompleted}, 0, ""},
      {"user_and_password_with_controls_and_bad_utf8",
       with("{challenge}", {"-u", kControls.substr(0, 12) + kBadUtf8, "-p", kBadUtf8 + kControls.substr(0, 12)}),
       {kStarting, kAuth, kVerified, kRefused, kCompleted}, 0, ""},
      // The code goes out whatever the router says; end of input cancels
      // (a hidden line) and ends the prompt's line.
      {"email_user_name_of_128_KiB", with("{disabled}", {"-u", big_email}),
       {kStarting, kVerified, "Sent 6-digit login code to: " + big_email,
        "Enter the 6-digit OTP sent to your email: ", kCompleted},
       0, ""},
      {"plain_user_name_of_128_KiB_without_password", with("{disabled}", {"-u", big}),
       {"Missing parameters. Please provide -s <server> -u <username> -p <password> or use email-based OTP."}, 1, ""},
      {"largest_port", {"--cli", "-s", "127.0.0.1", "-P", "9223372036854775807", "-u", "alice", "-p", "s3cret"},
       {kStarting, kAuth, kBadAddress, kCompleted}, 0, ""},
      {"smallest_port", {"--cli", "-s", "127.0.0.1", "-P", "-9223372036854775808", "-u", "alice", "-p", "s3cret"},
       {kStarting, kAuth, kBadAddress, kCompleted}, 0, ""},
      {"port_of_2_to_the_63", {"--cli", "-s", "127.0.0.1", "-P", "9223372036854775808", "-u", "alice", "-p", "x"},
       {}, 2, "usage: "},
      {"port_of_2_to_the_64_plus_digits", {"-P", "18446744073709551616000"}, {}, 2, "usage: "},
      {"type_with_controls", {"--cli", "-t", "Auto\n", "-s", "127.0.0.1"}, {}, 2, "usage: "},
  };
}

class HostileCommandLine : public ::testing::TestWithParam<CliCase> {};

TEST_P(HostileCommandLine, RunsToItsEndWithTheUsualMessages) {
  const CliCase& c = GetParam();
  // Name-like server texts must never reach a resolver: the program runs in
  // a network namespace of its own (only loopback, and that down) unless it
  // talks to the test server by address.
  bool by_address = false;
  for (const auto& word : c.args) by_address = by_address || word == "127.0.0.1";
  if (!by_address && geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";

  FakeSystem system;
  TlsScriptServer challenge(kChallenge);
  TlsScriptServer disabled(kDisabled);
  std::vector<std::string> argv = {TAMBLIX_CLIENT_BIN};
  if (!by_address) argv = {"/usr/bin/unshare", "--net", "--", TAMBLIX_CLIENT_BIN};
  for (const std::string& word : c.args) {
    if (word == "{challenge}") argv.push_back(std::to_string(challenge.port()));
    else if (word == "{disabled}") argv.push_back(std::to_string(disabled.port()));
    else argv.push_back(word);
  }
  auto env = system.environment();
  for (const auto& [name, value] : HttpsServer::client_environment()) env[name] = value;

  const ChildResult result = run_child(argv, env, "", system.dir());

  EXPECT_EQ(result.exit_status, c.exit_status) << result.err.substr(0, 300);
  std::vector<std::string> want = kStartLines;
  want.insert(want.end(), c.out.begin(), c.out.end());
  expect_lines(split_lines(result.out), want);
  if (c.err_start.empty()) {
    EXPECT_EQ(result.err, "");
  } else {
    EXPECT_EQ(result.err.rfind(c.err_start, 0), 0u) << result.err;
  }
  EXPECT_EQ(result.signal, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileCommandLine, ::testing::ValuesIn(cli_cases()),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// --- the window's settings, in this process ----------------------------------

struct WindowCase {
  const char* name;
  ConnectionSettings settings;  // port 1: the challenging router, 2: the disabling one
  std::vector<std::string> lines;
};

void PrintTo(const WindowCase& c, std::ostream* out) { *out << c.name; }

ConnectionSettings settings(std::string server, std::string user, std::string password, long long port) {
  ConnectionSettings s;
  s.server = std::move(server);
  s.username = std::move(user);
  s.password = std::move(password);
  s.port = port;
  return s;
}

std::vector<WindowCase> window_cases() {
  // curl builds no request line or header above 1 MB: a name just below
  // that goes out, one of 1 MB ends as a failure of the request.
  const std::string email = std::string(1000 * 1000, 'a') + "@example.net";
  const std::string mega_email = kMegabyte + "@example.net";
  const std::string host = "127.0.0.1";
  return {
      {"server_text_of_1_MB", settings(kMegabyte, "alice", "s3cret", 443), {kStarting, kAuth, starts("Request Error: ")}},
      {"server_text_with_controls", settings(host + kControls, "alice", "s3cret", 1), {kStarting, kAuth, kBadAddress}},
      {"user_name_of_1_MB", settings(host, kMegabyte, "s3cret", 1), {kStarting, kAuth, starts("Request Error: ")}},
      {"password_of_1_MB", settings(host, "alice", kMegabyte, 1), {kStarting, kAuth, kVerified, kRefused}},
      {"user_and_password_with_controls_and_bad_utf8", settings(host, kControls + kBadUtf8, kBadUtf8 + kControls, 1),
       {kStarting, kAuth, kVerified, kRefused}},
      // Log lines of 1 MB. The code dialog answers 123456.
      {"email_user_name_of_1_MB_less_a_little", settings(host, email, "", 2),
       {kStarting, kVerified, "Sent 6-digit login code to: " + email, kAuth, kVerified,
        "Teleworker VPN for " + email + " is Disabled."}},
      {"email_user_name_of_1_MB", settings(host, mega_email, "", 2), {kStarting, kCodeTransport}},
      {"user_name_of_1_MB_without_password", settings(host, kMegabyte, "", 2), {kStarting}},
      {"largest_port", settings(host, "alice", "s3cret", 9223372036854775807LL), {kStarting, kAuth, kBadAddress}},
      {"smallest_port", settings(host, "alice", "s3cret", -9223372036854775807LL - 1), {kStarting, kAuth, kBadAddress}},
  };
}

class HostileWindowSettings : public ::testing::TestWithParam<WindowCase> {
 protected:
  void SetUp() override {
    reset_process_values();
    setenv("SSL_CERT_FILE", HttpsServer::ca_file().c_str(), 1);
  }
  void TearDown() override {
    unsetenv("SSL_CERT_FILE");
    reset_process_values();
  }
};

TEST_P(HostileWindowSettings, EndsWithTheUsualMessages) {
  const WindowCase& c = GetParam();
  FakeSystem system;
  system.enter();
  TlsScriptServer challenge(kChallenge);
  TlsScriptServer disabled(kDisabled);

  VPNApp app{Options{}};
  std::vector<std::string> lines;
  app.log.set_window_sink([&](const std::string& message, Colour) { lines.push_back(message); });
  ConnectionSettings s = c.settings;
  if (s.port == 1) s.port = challenge.port();
  if (s.port == 2) s.port = disabled.port();
  app.window_settings = [s] { return s; };
  app.window_prompt_otp = []() -> std::optional<std::string> { return "123456"; };

  app.vpn_connection_logic();

  expect_lines(lines, c.lines);
  EXPECT_FALSE(app.connected);
  EXPECT_TRUE(system.journal().empty()) << "no command ran";
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileWindowSettings, ::testing::ValuesIn(window_cases()),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace tamblix::test
