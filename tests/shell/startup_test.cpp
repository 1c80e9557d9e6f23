// Start-up as a whole process: the built program with the stand-in sudo
// first on PATH.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "fake_system.h"

namespace tamblix::test {
namespace {

const std::string kAllInstalled =
    "wireguard is already installed. (O)\n"
    "openvpn is already installed. (O)\n"
    "strongswan is already installed. (O)\n";
const std::string kMissingLine = "Missing parameters. Please provide -s <server> -u <username> -p <password> or use "
                                 "email-based OTP.\n";

// Runs the built client with these words after its path, empty standard input, and the fake
// system's directory as working directory. environment() copies DISPLAY from the test process when
// it is set, so it has to be erased here.
ChildResult run_client(const FakeSystem& system, const std::vector<std::string>& words) {
  std::vector<std::string> argv = {TAMBLIX_CLIENT_BIN};
  argv.insert(argv.end(), words.begin(), words.end());
  auto env = system.environment();
  env.erase("DISPLAY");  // never a window here
  return run_child(argv, env, "", system.dir());
}

// Builds a scenario that answers dpkg -l with a header line, one stdout line per entry of listed,
// and a line on stderr. Every test using it expects that stderr line never to reach the client's
// standard error.
std::string dpkg_scenario(const std::vector<std::string>& listed) {
  std::string text = "when dpkg -l\n";
  text += "  stdout Desired=Unknown/Install/Remove/Purge/Hold\n";
  for (const auto& line : listed) text += "  stdout " + line + "\n";
  text += "  stderr dpkg-query: a complaint that is dropped\n";
  return text;
}

// The expected outputs show how a package counts as installed. Its lowercase name only has to
// appear somewhere in the listing. "wireguard-tools" counts for wireguard, "libstrongswan" counts
// for strongswan, and a description that mentions openvpn counts too. The mixed-case line counts
// for none. When nothing is found, the client prints the closing line and exits 1 before acting on
// -h or -d, and even before rejecting "-t auto".
TEST(StartupPrerequisites, ReportHintsAndAllMissingExit) {
  const std::string wg_hint =
      "wireguard is not installed. (X)\n"
      "To install wireguard, run the following command:\n"
      "  sudo apt update && sudo apt install wireguard\n";
  const std::string ov_hint =
      "openvpn is not installed. (X)\n"
      "To install openvpn, run the following command:\n"
      "  sudo apt update && sudo apt install openvpn\n";
  // The strongswan hint names three packages in one install command, unlike the two single-package
  // hints.
  const std::string ss_hint =
      "strongswan is not installed. (X)\n"
      "To install strongswan, run the following command:\n"
      "  sudo apt update && sudo apt install strongswan strongswan-starter libcharon-extra-plugins\n";
  const std::string wg_ok = "wireguard is already installed. (O)\n";
  const std::string ov_ok = "openvpn is already installed. (O)\n";
  const std::string ss_ok = "strongswan is already installed. (O)\n";
  const std::string all_missing = "Please install WireGuard / OpenVPN / Strongswan first.\n";

  struct Case {
    const char* name;
    std::vector<std::string> listed;
    std::vector<std::string> words;
    int status;
    std::string out;  // whole standard output
  };
  // The first three cases find at least one package, so they end with 0. The last four find none,
  // so they end with 1 whatever the words were.
  const Case cases[] = {
      {"only wireguard-tools, help", {"ii  wireguard-tools  1.0  amd64  tools"}, {"-h"}, 0, wg_ok + ov_hint + ss_hint},
      {"openvpn missing", {"ii  wireguard  1.0", "ii  libstrongswan  5.9"}, {"-d"}, 0, wg_ok + ov_hint + ss_ok},
      {"name inside a description counts", {"ii  foo  1  all  talks to openvpn"}, {"-d"}, 0,
       wg_hint + ov_ok + ss_hint},
      {"case counts", {"ii  WireGuard OpenVPN StrongSwan"}, {"-d"}, 1,
       wg_hint + ov_hint + ss_hint + all_missing},
      {"all missing ends before help", {}, {"-h"}, 1, wg_hint + ov_hint + ss_hint + all_missing},
      {"all missing ends before teardown", {}, {"-d"}, 1, wg_hint + ov_hint + ss_hint + all_missing},
      {"all missing ends before a bad command line", {}, {"-t", "auto"}, 1,
       wg_hint + ov_hint + ss_hint + all_missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    system.set_scenario(dpkg_scenario(c.listed));
    ChildResult result = run_client(system, c.words);
    EXPECT_EQ(result.exit_status, c.status);
    // After a successful report, -h goes on to print usage text, so only the report prefix is
    // compared. Every other case must match standard output exactly.
    if (c.words[0] == "-h") {
      EXPECT_EQ(result.out.substr(0, c.out.size()), c.out);
    } else {
      EXPECT_EQ(result.out, c.out);
    }
    EXPECT_EQ(result.err, "");  // dpkg's complaint is dropped
    // The list is fetched afresh for each package.
    auto journal = system.journal_lines();
    // Keeps the first three journal entries, padding with empty strings if there are fewer. The
    // check therefore proves that dpkg -l ran three times first, once per package, while ignoring
    // any later probe commands from -d.
    journal.resize(3);
    EXPECT_EQ(journal, std::vector<std::string>(3, "sudo dpkg -l"));
  }
}

// Only the empty stub directory is on PATH, so sudo cannot be found at all. The client reports
// that the same way as finding no package and exits 1 before printing help.
TEST(StartupPrerequisites, SudoThatCannotStartMeansAllMissing) {
  FakeSystem system;
  auto env = system.environment();
  env["PATH"] = system.dir() + "/.fake-stubs";  // neither sudo nor anything else
  ChildResult result = run_child({TAMBLIX_CLIENT_BIN, "-h"}, env, "", system.dir());
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.out.find("Please install WireGuard / OpenVPN / Strongswan first.\n"), std::string::npos);
}

// A rejected command line ends with 2, usage text first on standard error, and a single error line
// last. An accepted one reaches the run and leaves standard error empty.
TEST(StartupCommandLine, ExitStatusesAndStreams) {
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string out_after_report;  // standard output after the prerequisite report
    std::string error_line;        // the last line on standard error, empty for none
  };
  // "-P" accepts 0, 70000 and -5 without a range check; those runs only fail later, at the
  // parameter check. "--c" reaches the same check as --cli. With -s given twice, the later empty
  // value replaces "a" and so fails the check. -d beats --cli even when full credentials follow.
  const Case cases[] = {
      {{"-t", "auto"}, 2, "",
       "tamblix-client: error: argument -t: invalid choice: 'auto' (choose from 'Auto', 'WireGuard', 'OpenVPN', "
       "'IPsec')"},
      {{"-P", "abc", "--cli"}, 2, "", "tamblix-client: error: argument -P: invalid int value: 'abc'"},
      // Accepted values reach the --cli parameter check, which ends with 1.
      {{"-P", "0", "--cli"}, 1, kMissingLine, ""},
      {{"-P", "70000", "--cli"}, 1, kMissingLine, ""},
      {{"-P", "-5", "--cli"}, 1, kMissingLine, ""},
      {{"-t", "OpenVPN", "--c"}, 1, kMissingLine, ""},
      {{"-fd"}, 0, "", ""},
      {{"--deb", "-d"}, 0, "", ""},
      {{"-s", "--cli"}, 2, "", "tamblix-client: error: argument -s: expected one argument"},
      {{"-d", "stray"}, 2, "", "tamblix-client: error: unrecognized arguments: stray"},
      {{"-d", "--bogus"}, 2, "", "tamblix-client: error: unrecognized arguments: --bogus"},
      {{"-s", "a", "-s", "", "-u", "x", "-p", "y", "--cli"}, 1, kMissingLine, ""},  // the last -s counts
      {{"-d", "--cli", "-s", "host", "-u", "a", "-p", "b"}, 0, "", ""},             // -d wins
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& word : c.words) trace += "[" + word + "] ";
    SCOPED_TRACE(trace);
    FakeSystem system;
    ChildResult result = run_client(system, c.words);
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_EQ(result.out, kAllInstalled + c.out_after_report);
    if (c.error_line.empty()) {
      EXPECT_EQ(result.err, "");
    } else {
      // An rfind at position 0 that returns 0 is a starts-with test: standard error must begin
      // with the usage text.
      EXPECT_EQ(result.err.rfind("usage: tamblix-client", 0), 0u) << result.err;
      auto lines = split_lines(result.err);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), c.error_line);
    }
    // No connection attempt: only the package checks and (with -d) the probes ran.
    for (const auto& line : system.journal_lines()) {
      // Any other journal line, such as a connection command, fails the case. The three allowed
      // lines are the package checks and the two probes run by -d.
      EXPECT_TRUE(line == "sudo dpkg -l" || line == "sudo ip a show dev ToKavroWG" || line == "sudo pgrep openvpn")
          << line;
    }
  }
}

TEST(StartupCommandLine, HelpGoesToStandardOutputAfterTheReport) {
  FakeSystem system;
  // --help comes first and ends the run with 0, so the later "--bogus" is never reported as
  // unrecognized.
  ChildResult result = run_client(system, {"--help", "--bogus"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out.rfind(kAllInstalled + "usage: tamblix-client", 0), 0u) << result.out;
  EXPECT_NE(result.out.find("Norvane Tamblix client with GUI/CLI"), std::string::npos);
  EXPECT_EQ(result.err, "");
}

// For each combination, the client probes WireGuard, then OpenVPN, then IPsec, and stops only what
// is up. It prints one line per stop and never shows the probes' own output.
TEST(StartupTeardown, EachCombinationOfWhatIsUp) {
  struct Case {
    bool wg, ovpn, ipsec;
    bool ipsec_on_path = true;
    bool debug = false;
  };
  std::vector<Case> cases;
  // Bit 0 is WireGuard, bit 1 is OpenVPN and bit 2 is IPsec. For example, bits = 5 gives WireGuard
  // up, OpenVPN down and IPsec up.
  for (int bits = 0; bits < 8; ++bits) cases.push_back({(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0});
  // The scenario still answers ipsec status with a live connection. Without an ipsec stub on the
  // child's PATH, though, the expected journal holds neither ipsec status nor ipsec stop.
  cases.push_back({true, true, true, false});       // ipsec only outside the program's PATH
  cases.push_back({true, false, true, true, true});  // --debug changes nothing here
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("wg=") + (c.wg ? "up" : "down") + " ovpn=" + (c.ovpn ? "up" : "down") +
                 " ipsec=" + (c.ipsec ? "up" : "down") + (c.ipsec_on_path ? "" : " (not on PATH)"));
    FakeSystem system;
    std::string scenario;
    // With no entry for this probe, the expected journal and output treat WireGuard as down.
    if (c.wg) scenario += "when ip a show dev ToKavroWG\n  stdout 5: ToKavroWG: <POINTOPOINT,UP>\n";
    if (c.ovpn) scenario += "when pgrep openvpn\n  stdout 4242\n";
    // A connection still connecting counts as well: only the name is looked for.
    scenario += "when ipsec status\n";
    // The down answer is a status summary without the connection name. The up answer names the
    // connection, even though it is only connecting.
    scenario += c.ipsec ? "  stdout ToKavroIPsec[1]: CONNECTING, 10.0.0.2[x]...\n"
                        : "  stdout Security Associations (0 up, 0 connecting):\n";
    system.set_scenario(scenario);
    if (c.ipsec_on_path) system.provide_on_path("ipsec");

    std::vector<std::string> words = {"-d"};
    if (c.debug) words.push_back("--debug");
    ChildResult result = run_client(system, words);
    EXPECT_EQ(result.exit_status, 0);
    std::string expected_out = kAllInstalled;
    // The expected order is three package checks, then each probe followed right away by its
    // teardown when that VPN is up.
    std::vector<std::string> expected_journal(3, "sudo dpkg -l");
    expected_journal.push_back("sudo ip a show dev ToKavroWG");
    if (c.wg) {
      expected_journal.push_back("sudo ip link del dev ToKavroWG");
      expected_out += "WireGuard VPN is disconnected.\n";
    }
    expected_journal.push_back("sudo pgrep openvpn");
    if (c.ovpn) {
      expected_journal.push_back("sudo pkill openvpn");
      expected_out += "OpenVPN is disconnected.\n";
    }
    if (c.ipsec_on_path) {
      expected_journal.push_back("sudo ipsec status");
      if (c.ipsec) {
        expected_journal.push_back("sudo ipsec stop");
        expected_out += "IPsec VPN is disconnected.\n";
      }
    }
    EXPECT_EQ(result.out, expected_out);  // probe output never shows
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(system.journal_lines(), expected_journal);
  }
}

// A bare "when" entry with no output is enough for the client to count WireGuard and OpenVPN as
// up. Both removal commands then exit 1 with text on stderr, yet each is still reported as
// disconnected, the run ends with 0, and neither message is shown.
TEST(StartupTeardown, FailingCommandsAreIgnored) {
  FakeSystem system;
  system.set_scenario(
      "when ip a show dev ToKavroWG\n"
      "when ip link del dev ToKavroWG\n  exit 1\n  stderr Cannot find device\n"
      "when pgrep openvpn\n"
      "when pkill openvpn\n  exit 1\n  stderr pkill: killing pid 1 failed\n");
  ChildResult result = run_client(system, {"-d"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, kAllInstalled + "WireGuard VPN is disconnected.\nOpenVPN is disconnected.\n");
  EXPECT_EQ(result.err, "");  // errors discarded
}

TEST(StartupCli, ParameterCheck) {
  struct Case {
    std::vector<std::string> words;
    bool suffices;
  };
  const Case cases[] = {
      {{"-s", "127.0.0.1", "-u", "alice"}, false},
      {{"-s", "127.0.0.1", "-u", "alice", "-p", ""}, false},
      {{"-s", "", "-u", "alice", "-p", "pw"}, false},
      {{"-s", "127.0.0.1", "-u", "", "-p", "pw"}, false},
      {{"-u", "alice@example.com"}, false},
      {{"-s", "127.0.0.1", "-u", "alice@example"}, false},
      {{"-s", "127.0.0.1", "-u", "alice", "-p", "pw"}, true},
      {{"-s", "127.0.0.1", "-u", "alice@example.com"}, true},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& word : c.words) trace += "[" + word + "] ";
    SCOPED_TRACE(trace);
    FakeSystem system;
    std::vector<std::string> words = {"--cli", "-P", "1"};  // nothing listens on loopback port 1
    words.insert(words.end(), c.words.begin(), c.words.end());
    ChildResult result = run_client(system, words);
    if (!c.suffices) {
      EXPECT_EQ(result.exit_status, 1);
      EXPECT_EQ(result.out, kAllInstalled + kMissingLine);
      EXPECT_EQ(system.journal_lines(), std::vector<std::string>(3, "sudo dpkg -l"));  // nothing else ran
      continue;
    }
    // The attempt's own lines lie between the report and the closing line.
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out.rfind(kAllInstalled, 0), 0u) << result.out;
    auto lines = split_lines(result.out);
    ASSERT_FALSE(lines.empty());
    // A sufficient set ends with 0 and this closing line, whatever the attempt against port 1
    // printed before it.
    EXPECT_EQ(lines.back(), "VPN connection attempt completed.");
    EXPECT_EQ(result.out.find(kMissingLine), std::string::npos);
  }
}

// Runs the same full parameter set twice, once without and once with --debug. The report and
// closing lines are compared as usual; only the lines between them may change.
TEST(StartupCli, DebugEchoesEveryLoggedLineButNotTheStartUpLines) {
  for (bool debug : {false, true}) {
    SCOPED_TRACE(debug ? "--debug" : "no --debug");
    FakeSystem system;
    std::vector<std::string> words = {"--cli", "-s", "127.0.0.1", "-P", "1", "-u", "a", "-p", "b"};
    if (debug) words.push_back("--debug");
    ChildResult result = run_client(system, words);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out.rfind(kAllInstalled, 0), 0u) << result.out;
    auto lines = split_lines(result.out);
    // Four lines are the minimum: three report lines, at least one attempt line, and the closing
    // line.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.back(), "VPN connection attempt completed.");
    // The attempt's messages lie between; with --debug each is followed by
    // its echo, and the start-up lines never are.
    size_t echoes = 0;
    // Starting at 3 skips the three report lines. Stopping at i + 1 < size leaves out the closing
    // line and keeps lines[i + 1] in range.
    for (size_t i = 3; i + 1 < lines.size(); ++i) {
      bool is_echo = lines[i].rfind("[DEBUG]: ", 0) == 0;
      if (!debug) {
        EXPECT_FALSE(is_echo) << lines[i];
        continue;
      }
      if (!is_echo) {
        // With --debug, every plain message must be followed directly by "[DEBUG]: " and the same
        // text. An echo line itself is only counted.
        EXPECT_EQ(lines[i + 1], "[DEBUG]: " + lines[i]);
      } else {
        ++echoes;
      }
    }
    // Echoes must appear with --debug and be absent without it.
    EXPECT_EQ(echoes > 0, debug);
  }
}

}  // namespace
}  // namespace tamblix::test
