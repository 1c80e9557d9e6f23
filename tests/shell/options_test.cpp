// The option parser as plain values, and the --cli parameter rules.
#include "shell/options.h"

#include <gtest/gtest.h>

#include "shell/startup.h"

namespace tamblix {
namespace {

using Kind = ParseResult::Kind;

std::optional<std::string> none() { return std::nullopt; }

// Each case gives the words after the program name and the expected kind. For errors, only the
// message line under the usage is checked. For Ok, every Options field is compared with the
// expected value.
TEST(OptionParser, Cases) {
  struct Case {
    std::vector<std::string> words;  // after the program name
    Kind kind;
    std::string error;  // the line after the usage, for errors
    Options expected;   // for Ok
  };
  // Builds an Options from its defaults and applies one change to it, so each Ok case names only
  // the fields it sets.
  auto with = [](auto change) {
    Options options;
    change(options);
    return options;
  };
  const Case cases[] = {
      {{}, Kind::Ok, "", Options{}},
      {{"-s", "vpn.example.com", "-u", "alice", "-p", "pw", "-t", "IPsec", "-f", "-P", "8443", "--cli", "--debug"},
       Kind::Ok, "", with([](Options& o) {
         // The -s value lands in VServerPort, -t in PREFER_TYPE, -f sets IS_DEFAULT_ROUTE and -P
         // gives the numeric port.
         o.VServerPort = "vpn.example.com";
         o.username = "alice";
         o.password = "pw";
         o.PREFER_TYPE = "IPsec";
         o.IS_DEFAULT_ROUTE = true;
         o.port = 8443;
         o.cli = true;
         o.debug = true;
       })},
      // Attached values, combined switches, a value attached after switches.
      {{"-shost", "-ubob", "-p", "", "-tWireGuard", "-P-7"}, Kind::Ok, "", with([](Options& o) {
         // In "-shost" the characters after the option letter, "host", are its value. Likewise
         // "-P-7" gives port -7.
         o.VServerPort = "host";
         o.username = "bob";
         o.password = "";
         o.PREFER_TYPE = "WireGuard";
         o.port = -7;
       })},
      {{"-fd"}, Kind::Ok, "", with([](Options& o) { o.IS_DEFAULT_ROUTE = o.disconnect = true; })},
      {{"-fdsHOST"}, Kind::Ok, "", with([](Options& o) {
         // In "-fdsHOST" the letters f and d are switches. s takes a value, so the rest of the
         // word, "HOST", becomes that value.
         o.IS_DEFAULT_ROUTE = o.disconnect = true;
         o.VServerPort = "HOST";
       })},
      // Unique prefixes of long options.
      {{"--deb", "--c"}, Kind::Ok, "", with([](Options& o) { o.debug = o.cli = true; })},
      // Ports: no range limit, signed, separate negative value allowed.
      {{"-P", "0"}, Kind::Ok, "", with([](Options& o) { o.port = 0; })},
      {{"-P", "70000"}, Kind::Ok, "", with([](Options& o) { o.port = 70000; })},
      {{"-P", "-5"}, Kind::Ok, "", with([](Options& o) { o.port = -5; })},
      {{"-P", "+22"}, Kind::Ok, "", with([](Options& o) { o.port = 22; })},
      // A negative-looking or lone "-" value is a value, also for text options.
      {{"-p", "-123", "-u", "-"}, Kind::Ok, "", with([](Options& o) {
         // A following word is taken as the value of -p or -u even when it starts with a dash.
         // Here "-123" and a lone "-" are both values.
         o.password = "-123";
         o.username = "-";
       })},
      {{"-p", "-secret with blank"}, Kind::Ok, "", with([](Options& o) { o.password = "-secret with blank"; })},
      // The last of a repeated option counts.
      {{"-s", "a", "-s", "b", "-t", "OpenVPN", "-t", "Auto"}, Kind::Ok, "", with([](Options& o) {
         // Only VServerPort differs from the defaults: the last -t gives "Auto", which must equal
         // the default PREFER_TYPE.
         o.VServerPort = "b";
       })},
      {{"-t", "auto"}, Kind::Error,
       "argument -t: invalid choice: 'auto' (choose from 'Auto', 'WireGuard', 'OpenVPN', 'IPsec')", {}},
      {{"-t", "WIREGUARD"}, Kind::Error,
       "argument -t: invalid choice: 'WIREGUARD' (choose from 'Auto', 'WireGuard', 'OpenVPN', 'IPsec')", {}},
      {{"-P", "abc"}, Kind::Error, "argument -P: invalid int value: 'abc'", {}},
      {{"-P", "1.5"}, Kind::Error, "argument -P: invalid int value: '1.5'", {}},
      {{"-P", ""}, Kind::Error, "argument -P: invalid int value: ''", {}},
      {{"-P", "99999999999999999999"}, Kind::Error, "argument -P: invalid int value: '99999999999999999999'", {}},
      {{"-s", "--cli"}, Kind::Error, "argument -s: expected one argument", {}},
      {{"-u", "-f"}, Kind::Error, "argument -u: expected one argument", {}},
      {{"-s"}, Kind::Error, "argument -s: expected one argument", {}},
      {{"--cli", "stray"}, Kind::Error, "unrecognized arguments: stray", {}},
      {{"--", "-s"}, Kind::Error, "unrecognized arguments: -s", {}},
      {{"-x"}, Kind::Error, "unrecognized arguments: -x", {}},
      {{"--server=1.2.3.4", "word"}, Kind::Error, "unrecognized arguments: --server=1.2.3.4 word", {}},
      {{"-5"}, Kind::Error, "unrecognized arguments: -5", {}},
      {{"--cli=yes"}, Kind::Error, "argument --cli: ignored explicit argument 'yes'", {}},
      // Help wins over what follows it, not over a fault before it.
      {{"-h", "-t", "auto"}, Kind::Help, "", {}},
      {{"--he"}, Kind::Help, "", {}},
      {{"-t", "auto", "--help"}, Kind::Error,
       "argument -t: invalid choice: 'auto' (choose from 'Auto', 'WireGuard', 'OpenVPN', 'IPsec')", {}},
  };
  // Runs each case through parse_options and compares the result with the case.
  for (const auto& c : cases) {
    std::string trace;
    // Brackets keep empty words visible. For example, {"-P", ""} traces as "[-P] [] ".
    for (const auto& word : c.words) trace += "[" + word + "] ";
    SCOPED_TRACE(trace);
    // parse_options takes a full argument vector, so the program path comes first. The usage check
    // below still expects the bare name tamblix-client.
    std::vector<std::string> args = {"/usr/bin/tamblix-client"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    ParseResult result = parse_options(args);
    // ASSERT ends the whole test on a wrong kind, not just this case. The parser's text is printed
    // with the failure.
    ASSERT_EQ(result.kind, c.kind) << result.text;
    if (c.kind == Kind::Error) {
      // rfind with position 0 only matches at the start, so the error text must begin with the
      // usage line.
      EXPECT_EQ(result.text.rfind("usage: tamblix-client [-h]", 0), 0u) << result.text;
      // Framing the message with newlines and the "tamblix-client: error: " prefix makes it a
      // whole line of its own, not a fragment.
      EXPECT_NE(result.text.find("\ntamblix-client: error: " + c.error + "\n"), std::string::npos) << result.text;
    }
    // Help and Error results carry no options to compare.
    if (c.kind != Kind::Ok) continue;
    const Options& got = result.options;
    EXPECT_EQ(got.VServerPort, c.expected.VServerPort);
    EXPECT_EQ(got.username, c.expected.username);
    EXPECT_EQ(got.password, c.expected.password);
    EXPECT_EQ(got.PREFER_TYPE, c.expected.PREFER_TYPE);
    EXPECT_EQ(got.IS_DEFAULT_ROUTE, c.expected.IS_DEFAULT_ROUTE);
    EXPECT_EQ(got.disconnect, c.expected.disconnect);
    EXPECT_EQ(got.cli, c.expected.cli);
    EXPECT_EQ(got.port, c.expected.port);
    EXPECT_EQ(got.debug, c.expected.debug);
  }
}

TEST(OptionParser, HelpListsEveryOptionWithItsText) {
  // Here argv[0] is a bare name rather than a path.
  ParseResult result = parse_options({"tamblix-client", "--help"});
  ASSERT_EQ(result.kind, Kind::Help);
  // Each fragment only has to appear somewhere in the help text. Their order and layout are not
  // checked.
  for (const char* text : {"usage: tamblix-client", "Norvane Tamblix client with GUI/CLI", "IP/DomainName",
                           "UserName", "Password", "Preferred VPN type (default: Auto)", "Use default route",
                           "Disconnect VPN", "Run in CLI mode", "Specify connection port (default: 443)",
                           "Enable debug mode", "-h, --help"}) {
    EXPECT_NE(result.text.find(text), std::string::npos) << text;
  }
}

// is_email_address must match the whole string. A name needs one at sign, a dot after it, and a
// final part of at least two ASCII letters.
TEST(CliParameters, EmailPattern) {
  const std::pair<std::string, bool> cases[] = {
      {"alice@example.com", true},
      {"a.b_c%d+e-f@sub-domain.example.co", true},
      {"UPPER@EXAMPLE.ORG", true},
      {"alice@example", false},      // no dot after the at sign
      {"alice@example.c", false},    // one letter at the end
      {"alice@example.c0m", false},  // the end is not letters only
      {"alice", false},
      {"@example.com", false},
      {"alice@@example.com", false},
      {"alice@example.com\n", false},  // the whole name must match
      {" alice@example.com", false},
      {"alïce@example.com", false},
      {"alice@example.com.", false},
      {"", false},
  };
  // The name is printed with a failure to show which case broke.
  for (const auto& [name, expected] : cases) EXPECT_EQ(is_email_address(name), expected) << name;
}

TEST(CliParameters, LongNearMissIsAnsweredQuickly) {
  // A backtracking matcher recurses itself to death on this.
  std::string name(100000, 'a');
  name += "@b";
  EXPECT_FALSE(is_email_address(name));
  // The same long local part with a valid domain must still match. A length limit alone would not
  // pass this line.
  EXPECT_TRUE(is_email_address(std::string(100000, 'a') + "@b.cd"));
}

// From this table, cli_parameters_suffice needs a non-empty server and user. It also needs either
// a non-empty password or a user that passes is_email_address.
TEST(CliParameters, WhatSuffices) {
  struct Case {
    std::optional<std::string> server, user, password;
    bool suffices;
  };
  const Case cases[] = {
      {"h", "alice", "pw", true},
      {"h", "alice@example.com", none(), true},
      {"h", "alice@example.com", "", true},
      {"h", "alice", none(), false},
      {"h", "alice", "", false},  // an empty password is no password
      {"", "alice", "pw", false},
      {none(), "alice", "pw", false},
      {"h", "", "pw", false},
      {"h", none(), "pw", false},
      {"h", "alice@example", none(), false},
  };
  // Only the three fields under test are set. All others keep their Options defaults.
  for (const auto& c : cases) {
    Options options;
    options.VServerPort = c.server;
    options.username = c.user;
    options.password = c.password;
    EXPECT_EQ(cli_parameters_suffice(options), c.suffices)
        << c.server.value_or("<none>") << " " << c.user.value_or("<none>") << " " << c.password.value_or("<none>");
  }
}

}  // namespace
}  // namespace tamblix
