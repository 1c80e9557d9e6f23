// Hostile local input in the window: texts of 1 MB with control characters
// and invalid UTF-8 in the form and the log area, and ports at the ends of
// the integer range in the port field. The window keeps every character,
// the attempt reads the form as typed, and it ends with the usual messages.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "fake_system.h"
#include "window_fixture.h"

namespace tamblix::test {
namespace {

namespace p = main_paths;

const std::string kMegabyte(1024 * 1024, 'a');
// Tab, escape, bell and DEL, and invalid UTF-8 (a lone \xff and a cut
// sequence), which the window shows as their Latin-1 characters.
const std::string kHostile = std::string("\t\x1b[2J\x07\x7f") + "[exec touch pwned] $env(HOME) {x \xff \xe2\x82";
const std::string kHostileShown = std::string("\t\x1b[2J\x07\x7f") + "[exec touch pwned] $env(HOME) {x \xc3\xbf \xc3\xa2\xc2\x82";

TEST_F(WindowTest, TextsOfOneMegabyteWithControlsAndBadUtf8StayWhole) {
  FakeSystem system;
  system.enter();
  ConnectionSettings settings;
  procedure = [&] {
    settings = app().gather_settings();
    app().vpn_connection_logic();
  };
  // Without a password option there is no automatic attempt.
  Options options;
  options.VServerPort = kMegabyte;
  options.username = kMegabyte + kHostile;
  open(options);
  tk({p::ENTRY_PASSWORD, "insert", 0, kHostile});

  EXPECT_EQ(tk({p::ENTRY_SERVER, "get"}), kMegabyte);
  EXPECT_EQ(tk({p::ENTRY_USERNAME, "get"}), kMegabyte + kHostileShown);
  EXPECT_EQ(tk({p::ENTRY_PASSWORD, "get"}), kHostileShown);

  tk({p::BUTTON_TOGGLE, "invoke"});
  // Each line that follows a 1 MB entry costs Tk seconds, more under the
  // sanitizers and a loaded machine: wait as long as the test may run.
  ASSERT_TRUE(pump_until([&] { return !toggle_disabled(); }, std::chrono::seconds(200)));
  EXPECT_EQ(settings.server, kMegabyte);
  EXPECT_EQ(settings.username.size(), kMegabyte.size() + kHostileShown.size());
  std::vector<std::string> lines = log_lines();
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[0], "Starting New VPN Connection...");
  EXPECT_EQ(lines[1], "Start Auto VPN ... Authentication...");
  EXPECT_EQ(lines[2].rfind("Request Error: ", 0), 0U) << lines[2].substr(0, 200);
  EXPECT_EQ(toggle_text(), "Connect");
  EXPECT_TRUE(system.journal().empty());

  // A log line of 1 MB and more, control characters and all. (Last: with
  // word wrap, Tk takes seconds for every line that follows such a line.)
  app().log_message("Error " + kMegabyte + kHostile, "red");
  lines = log_lines();
  ASSERT_EQ(lines.size(), 4U);
  EXPECT_EQ(lines[3], "Error " + kMegabyte + kHostileShown);
}

TEST_F(WindowTest, PortsBeyondTheIntegerRangeGive443) {
  struct Case {
    const char* text;
    long long port;
  };
  const Case cases[] = {
      {"9223372036854775807", LLONG_MAX},
      {"9223372036854775808", 443},
      {"-9223372036854775809", 443},
      {"99999999999999999999999999999999", 443},
      {"8443\x01", 443},
  };
  ConnectionSettings settings;
  procedure = [&] { settings = app().gather_settings(); };
  open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    tk({p::ENTRY_PORT, "delete", 0, "end"});
    tk({p::ENTRY_PORT, "insert", 0, c.text});
    tk({p::BUTTON_TOGGLE, "invoke"});
    ASSERT_TRUE(pump_until([&] { return !toggle_disabled(); }));
    EXPECT_EQ(settings.port, c.port);
  }
}

}  // namespace
}  // namespace tamblix::test
