// sudo refusing: every command through it ends with status 1 and says
// nothing on standard output. Every path of the program runs to its end,
// with its messages and its exit status (whole runs of the built program).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "fake_system.h"
#include "https_server.h"

namespace tamblix::test {
namespace {

// A scenario with one rule that matches every command and makes it exit with status 1; used alone
// it refuses even the package listing at start-up, so each case below that uses it ends with
// kNothingInstalled and status 1.
const std::string kRefuseAll = "when *\n  exit 1\n";
// A sudo that lists the packages but refuses everything else, so the paths
// behind the start-up run too.
const std::string kRefuseAllButTheList =
    "when dpkg -l\n"
    "  stdout ii  wireguard-tools  1.0.20210914-1  amd64  fast, modern, secure kernel VPN tunnel\n"
    "  stdout ii  openvpn          2.6.3-1         amd64  virtual private network daemon\n"
    "  stdout ii  strongswan       5.9.8-5         all    IPsec VPN solution metapackage\n" +
    kRefuseAll;

// What start-up prints when the package list cannot be read: each of the three kinds is reported
// missing with its install command, then one closing request, and the run stops there.
const std::vector<std::string> kNothingInstalled = {
    "wireguard is not installed. (X)",
    "To install wireguard, run the following command:",
    "  sudo apt update && sudo apt install wireguard",
    "openvpn is not installed. (X)",
    "To install openvpn, run the following command:",
    "  sudo apt update && sudo apt install openvpn",
    "strongswan is not installed. (X)",
    "To install strongswan, run the following command:",
    "  sudo apt update && sudo apt install strongswan strongswan-starter libcharon-extra-plugins",
    "Please install WireGuard / OpenVPN / Strongswan first.",
};
// Printed when the listing names all three packages, as the dpkg rule in kRefuseAllButTheList
// does; every path that runs on starts with these lines.
const std::vector<std::string> kInstalled = {
    "wireguard is already installed. (O)",
    "openvpn is already installed. (O)",
    "strongswan is already installed. (O)",
};

// Printed after a password login against the test server succeeds and its certificate checks out,
// before any tunnel is tried.
const std::vector<std::string> kLoggedIn = {
    "Starting New VPN Connection...",
    "Start Auto VPN ... Authentication...",
    "Server Certificate Verification Successful.",
};
const std::vector<std::string> kWireGuardFails = {
    "Trying to connect via WireGuard...",
    "WireGuard VPN connection failed.",
};
// The refused "sudo tee" is the first sudo step this attempt reaches, and its message quotes the
// command and the status 1 that the scenario gives it.
const std::vector<std::string> kOpenVpnFails = {
    "Trying to connect via OpenVPN...",
    "Failed to write ToKavro.ovpn: Command '['sudo', 'tee', 'ToKavro.ovpn']' returned non-zero exit status 1.",
    "OpenVPN connection failed.",
    "OpenVPN is disconnected.",
};
// The IPsec attempt fails at its first sudo step, copying the root CA; fallback is the one line
// that differs between an explicit IPsec run and the automatic run, where it also names the
// priority.
std::vector<std::string> ipsec_fails(const std::string& fallback) {
  return {
      "Trying to connect via IPsec (EAP)...",
      "Error copying Root CA: Command '['sudo', 'cp', './ToKavro.pem', '/etc/ipsec.d/cacerts/ToKavro.pem']' "
      "returned non-zero exit status 1.",
      fallback,
      "IPsec (IKEv1/v2) connection failed.",
  };
}

// Concatenates the parts in the order given, so the expected output keeps the order in which the
// program prints.
std::vector<std::string> joined(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct RefusedCase {
  const char* name;
  std::string scenario;
  std::vector<std::string> args;  // "{port}": the test server's
  std::string input;              // "{code}": a code the server admits
  // Expected standard output, split into lines and compared as a whole list, so both order and
  // count matter.
  std::vector<std::string> out;
  int exit_status;
};

// Lets gtest print a failing parameter by its name instead of dumping its fields.
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

std::vector<RefusedCase> cases() {
  // A command-line password login against the local test server; "{port}" is filled in on each
  // run.
  const std::vector<std::string> login = {"--cli", "-s", "127.0.0.1", "-P", "{port}", "-u", "alice", "-p", "s3cret"};
  // Appends extra options after the login words, e.g. with({"-t", "WireGuard"}) yields the nine
  // login words plus two, eleven in all.
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = login;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  const std::string explicit_fallback = "EAP connection failed. Trying IPsec (IKEv1/v2)...";
  // The automatic run tries every kind in the profile's priority order, so its fallback line also
  // names IPsec's priority, 1.
  const std::string auto_fallback = "EAP connection failed. Trying IPsec (IKEv1/v2) (Priority=1)...";
  const std::vector<std::string> completed = {"VPN connection attempt completed."};
  // full.json: WireGuard 3, OpenVPN 2, IPsec 1.
  const auto all_kinds_fail = joined({kWireGuardFails, kOpenVpnFails, ipsec_fails(auto_fallback)});
  // Every case with kRefuseAllButTheList exits 0 although each command after the listing fails;
  // "login_code" passes an e-mail and no password, so the client asks for a code and reads it from
  // standard input, and because that prompt ends without a newline the next message joins its
  // line.
  return {
      // The package list is sudo's too: whatever was asked, the start-up ends.
      {"window_run", kRefuseAll, {}, "", kNothingInstalled, 1},
      {"help", kRefuseAll, {"-h"}, "", kNothingInstalled, 1},
      {"teardown", kRefuseAll, {"-d"}, "", kNothingInstalled, 1},
      {"command_line_run", kRefuseAll, with({}), "", kNothingInstalled, 1},
      {"bad_command_line", kRefuseAll, {"-x"}, "", kNothingInstalled, 1},
      // Only the list allowed: each path runs on, and every command fails.
      {"teardown_finds_nothing", kRefuseAllButTheList, {"-d"}, "", kInstalled, 0},
      {"wireguard", kRefuseAllButTheList, with({"-t", "WireGuard"}), "",
       joined({kInstalled, kLoggedIn, kWireGuardFails, completed}), 0},
      {"openvpn", kRefuseAllButTheList, with({"-t", "OpenVPN"}), "",
       joined({kInstalled, kLoggedIn, kOpenVpnFails, completed}), 0},
      {"ipsec", kRefuseAllButTheList, with({"-t", "IPsec"}), "",
       joined({kInstalled, kLoggedIn, ipsec_fails(explicit_fallback), completed}), 0},
      {"auto", kRefuseAllButTheList, with({}), "", joined({kInstalled, kLoggedIn, all_kinds_fail, completed}), 0},
      {"auto_with_routes_for_all_traffic", kRefuseAllButTheList, with({"-f"}), "",
       joined({kInstalled, kLoggedIn, all_kinds_fail, completed}), 0},
      {"login_code", kRefuseAllButTheList, {"--cli", "-s", "127.0.0.1", "-P", "{port}", "-u", "alice@example.com"},
       "{code}\n",
       joined({kInstalled,
               {"Starting New VPN Connection...", "Server Certificate Verification Successful.",
                "Sent 6-digit login code to: alice@example.com",
                "Enter the 6-digit OTP sent to your email: Start Auto VPN ... Authentication...",
                "Server Certificate Verification Successful."},
               all_kinds_fail, completed}),
       0},
  };
}

class SudoRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(SudoRefuses, EveryPathRunsToItsEnd) {
  const RefusedCase& c = GetParam();
  FakeSystem system;
  system.set_scenario(c.scenario);
  system.provide_on_path("ipsec");  // the teardown's IPsec step runs too
  HttpsServer server;
  server.serve_profile_file("full.json");
  // The code is issued before the child starts so that it can be written into the child's input.
  const std::string code = server.issue_code();

  std::vector<std::string> argv = {TAMBLIX_CLIENT_BIN};
  // Only a word equal to "{port}" in full is replaced; every other word passes through unchanged.
  for (const auto& word : c.args) argv.push_back(word == "{port}" ? std::to_string(server.port()) : word);
  auto env = system.environment();
  // The server's variables are set after the fake system's, so a name present in both takes the
  // server's value.
  for (const auto& [name, value] : HttpsServer::client_environment()) env[name] = value;
  std::string input = c.input;
  // Only the first "{code}" is replaced; 6 is the length of "{code}".
  if (auto at = input.find("{code}"); at != std::string::npos) input.replace(at, 6, code);

  const ChildResult result = run_child(argv, env, input, system.dir());

  // Standard error is attached to a status mismatch so the failure shows what the program
  // reported.
  EXPECT_EQ(result.exit_status, c.exit_status) << result.err;
  EXPECT_EQ(split_lines(result.out), c.out);
  EXPECT_EQ(result.err, "");
  // Every command went to sudo and was refused; nothing was written.
  for (const char* file : {"mywg.key", "mywgpsk.key", "ToKavro.ovpn", "ToKavro.auth", "ToKavro.conf", "ToKavro.pem"})
    EXPECT_EQ(system.read_file(file), "") << file;
}

// Each case's name becomes its test name, so names must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SudoRefuses, ::testing::ValuesIn(cases()),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace tamblix::test
