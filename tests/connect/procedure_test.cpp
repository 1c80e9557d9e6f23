// The procedure inside the process: the console prompt, the settings
// interface, and the edges that end an attempt before anything is sent.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_system.h"
#include "shell/process_values.h"
#include "vpn_app.h"

namespace tamblix {
namespace {

struct Line {
  std::string text;
  Colour colour;
  bool operator==(const Line& other) const { return text == other.text && colour == other.colour; }
};

std::ostream& operator<<(std::ostream& out, const Line& line) {
  return out << '"' << line.text << "\" " << colour_name(line.colour);
}

// An application whose shown lines are collected instead of printed.
struct CapturedApp {
  explicit CapturedApp(Options options = {}) : app(std::move(options)) {
    app.log.set_window_sink([this](const std::string& text, Colour colour) { lines.push_back({text, colour}); });
  }
  VPNApp app;
  std::vector<Line> lines;
};

// Swaps std::cin / std::cout for strings while alive.
struct ConsoleSwap {
  explicit ConsoleSwap(const std::string& input) : in(input) {
    old_in = std::cin.rdbuf(in.rdbuf());
    old_out = std::cout.rdbuf(out.rdbuf());
  }
  ~ConsoleSwap() {
    std::cin.rdbuf(old_in);
    std::cout.rdbuf(old_out);
    std::cin.clear();
  }
  std::istringstream in;
  std::ostringstream out;
  std::streambuf* old_in;
  std::streambuf* old_out;
};

TEST(ConsolePrompt, OneLineAsTypedAndEmptyOrEndOfInputCancels) {
  const std::string prompt = "Enter the 6-digit OTP sent to your email: ";
  struct Case {
    std::string input;
    std::optional<std::string> code;
    std::string printed;
  } cases[] = {
      {"123456\n", "123456", prompt},
      {" 12 34 \nsecond line\n", " 12 34 ", prompt},
      {"abc\n", "abc", prompt},
      {"\n123456\n", std::nullopt, prompt},
      // End of input: the line the prompt began is ended for what follows.
      {"", std::nullopt, prompt + "\n"},
      // Text without a line end before the input ends still counts as typed.
      {"654321", "654321", prompt},
  };
  for (const auto& c : cases) {
    VPNApp app(Options{});
    std::optional<std::string> code;
    std::string printed;
    {
      ConsoleSwap console(c.input);
      code = app.prompt_otp();
      printed = console.out.str();
    }
    EXPECT_EQ(code, c.code) << '"' << c.input << '"';
    EXPECT_EQ(printed, c.printed) << '"' << c.input << '"';
  }
}

TEST(ConsolePrompt, TheWindowsPromptReplacesTheConsole) {
  VPNApp app(Options{});
  app.window_prompt_otp = [] { return std::optional<std::string>(""); };
  ConsoleSwap console("123456\n");
  EXPECT_EQ(app.prompt_otp(), std::optional<std::string>(""));
  EXPECT_EQ(console.out.str(), "");
}

TEST(Settings, FromTheOptionsUnlessTheWindowGivesThem) {
  Options options;
  options.VServerPort = " vpn.example.test ";
  options.username = "bob";
  options.PREFER_TYPE = "OpenVPN";
  options.IS_DEFAULT_ROUTE = true;
  options.port = 8443;
  VPNApp app(options);
  app.port = 70000;  // the application's port is the one that counts
  ConnectionSettings settings = app.gather_settings();
  EXPECT_EQ(settings.server, " vpn.example.test ");
  EXPECT_EQ(settings.port, 70000);
  EXPECT_EQ(settings.username, "bob");
  EXPECT_EQ(settings.password, "");
  EXPECT_EQ(settings.vpn_type, "OpenVPN");
  EXPECT_EQ(settings.route_all, 1);
  EXPECT_TRUE(settings.verify_cert);

  ConnectionSettings from_window;
  from_window.server = "window.test";
  from_window.verify_cert = false;
  app.window_settings = [&] { return from_window; };
  settings = app.gather_settings();
  EXPECT_EQ(settings.server, "window.test");
  EXPECT_FALSE(settings.verify_cert);
}

// Attempts that end before any request or command: nothing may be run.
TEST(Attempt, EndsEarlyWithOneRedLineAndNothingRun) {
  struct Case {
    const char* name;
    ConnectionSettings settings;
    bool settings_throw;
    std::vector<Line> shown;
  } cases[] = {
      {"empty server", {"", 443, "bob", "pw", "Auto", 0, true}, false,
       {{"Starting New VPN Connection...", Colour::Blue}, {"Missing parameters.", Colour::Red}}},
      {"empty user", {"host", 443, "", "pw", "Auto", 0, true}, false,
       {{"Starting New VPN Connection...", Colour::Blue}, {"Missing parameters.", Colour::Red}}},
      // "Password is required." carries no keyword: it is hidden.
      {"plain user without password", {"host", 443, "bob", "", "IPsec", 1, true}, false,
       {{"Starting New VPN Connection...", Colour::Blue}}},
      {"not quite an e-mail address", {"host", 443, "bob@example.c", "", "Auto", 0, true}, false,
       {{"Starting New VPN Connection...", Colour::Blue}}},
      {"window fails to give settings", {}, true,
       {{"Error! Unexpected failure: form is gone", Colour::Red}}},
  };
  for (const auto& c : cases) {
    test::FakeSystem system;
    system.enter();
    reset_process_values();
    CapturedApp captured;
    captured.app.connected = true;  // from an earlier attempt
    captured.app.window_settings = [&]() -> ConnectionSettings {
      if (c.settings_throw) throw std::runtime_error("form is gone");
      return c.settings;
    };
    captured.app.vpn_connection_logic();
    EXPECT_EQ(captured.lines, c.shown) << c.name;
    EXPECT_FALSE(captured.app.connected) << c.name;
    EXPECT_TRUE(system.journal_lines().empty()) << c.name;
    if (!c.settings_throw) {
      EXPECT_EQ(PREFER_TYPE, c.settings.vpn_type) << c.name;
      EXPECT_EQ(IS_DEFAULT_ROUTE, c.settings.route_all) << c.name;
    }
  }
  reset_process_values();
}

}  // namespace
}  // namespace tamblix
