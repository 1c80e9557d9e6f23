// The message log: keyword filter, debug echo, console and window sinks.
#include "shell/message_log.h"

#include <map>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "shell/process_values.h"
#include "stdio_capture.h"

namespace tamblix {
namespace {

using test::StdioCapture;

// Each test gets a fresh MessageLog; TearDown turns DEBUG off because several tests switch it on.
class LogTest : public ::testing::Test {
 protected:
  void TearDown() override { DEBUG = false; }
  // What one log_message call printed on standard output.
  std::string printed(const std::string& message, const std::string& color = "") {
    // Captures standard output around this one call only, so the result is exactly what
    // log_message printed for this message and colour; the default colour name is empty.
    StdioCapture stdio;
    log.log_message(message, color);
    return stdio.out();
  }
  MessageLog log;
};

// Without DEBUG, a message reaches the console only if message_has_keyword finds one of
// LOG_KEYWORDS in it, so "ERROR" and "FAILED" stay hidden; a shown message is printed once,
// followed by a newline.
TEST_F(LogTest, KeywordFilterWithoutDebug) {
  const char* hidden[] = {
      "Password is required.",
      "OTP entry canceled.",
      "No VPN connection could be established.",
      "OpenVPN started.",
      "OpenVPN is not available.",
      "IPsec VPN is not available.",
      "IPsec IKEv1/v2 is NOT available (IPsec_Type mismatch).",
      "Cannot find device ToKavroOV after waiting.",
      "Copied Root CA to /etc/ipsec.d/cacerts/ToKavro.pem",
      "Auto Mode: Parsing connection priority...",
      "Skip WireGuard, priority=0",
      "Attempting OpenVPN (Priority=3)...",
      "",
      "an error happened",  // case counts
      "ERROR",
      "FAILED",
  };
  for (const char* message : hidden) {
    SCOPED_TRACE(message);
    EXPECT_FALSE(message_has_keyword(message));
    EXPECT_EQ(printed(message, "red"), "");
  }
  const char* shown[] = {
      "OpenVPN is disconnected.",
      "WireGuard VPN connection failed.",
      "EAP connection failed. Trying IPsec (IKEv1/v2)...",
      "Server Certificate Verification Failed.",
      "Request Error: timeout",
      "Failed to add route 10.0.0.0/8: x",
      "Teleworker VPN for bob is Disabled.",
      "Sent 6-digit login code to: a@b.cc",
      "==> IPsec (IKEv1/v2) VPN connected !!",
      "Subject alternative name x is different from Tamblix server y, connect to x",
      "[Error] Teleworker: ...",  // outside text carrying a keyword
      "==> Remote Subnet: 10.0.0.0/24",
      "Click the 'Get Login Code' button to have the verification code sent to the email address.",
  };
  for (const char* message : shown) {
    SCOPED_TRACE(message);
    EXPECT_EQ(printed(message, "green"), std::string(message) + "\n");
  }
  // Wrapping each keyword in other text shows that a keyword anywhere in the message is enough.
  for (auto keyword : LOG_KEYWORDS) EXPECT_TRUE(message_has_keyword(std::string("<<") + std::string(keyword) + ">>"));
}

// With DEBUG on, even hidden and empty messages print, each followed by an echo line of "[DEBUG]:
// " plus the message; newlines inside the message are kept as they are.
TEST_F(LogTest, DebugShowsEverythingAndEchoesIt) {
  DEBUG = true;
  EXPECT_EQ(printed("Auto Mode: Parsing connection priority...", "blue"),
            "Auto Mode: Parsing connection priority...\n[DEBUG]: Auto Mode: Parsing connection priority...\n");
  EXPECT_EQ(printed(""), "\n[DEBUG]: \n");
  EXPECT_EQ(printed("{\n  \"0Version\": 1\n}"), "{\n  \"0Version\": 1\n}\n[DEBUG]: {\n  \"0Version\": 1\n}\n");
}

// Once a window sink is set, shown lines go to it instead of standard output, with the colour
// taken from its name ("purple" and no name both give None); hidden lines reach neither. The
// sink's own print shows that the debug echo is written after the sink returns.
TEST_F(LogTest, WindowSinkTakesShownLinesAndTheEchoFollows) {
  std::vector<std::pair<std::string, Colour>> window;
  EXPECT_FALSE(log.has_window());
  log.set_window_sink([&](const std::string& message, Colour colour) {
    window.emplace_back(message, colour);
    std::printf("(on screen)\n");  // the echo must come after this
  });
  EXPECT_TRUE(log.has_window());

  EXPECT_EQ(printed("OpenVPN connection failed.", "red"), "(on screen)\n");
  EXPECT_EQ(printed("hidden line", "blue"), "");
  EXPECT_EQ(printed("==> OpenVPN connected !!", "green"), "(on screen)\n");
  EXPECT_EQ(printed("Starting New VPN Connection...", "blue"), "(on screen)\n");
  EXPECT_EQ(printed("Error x", "purple"), "(on screen)\n");
  DEBUG = true;
  EXPECT_EQ(printed("plain"), "(on screen)\n[DEBUG]: plain\n");

  const std::vector<std::pair<std::string, Colour>> expected = {
      {"OpenVPN connection failed.", Colour::Red},        {"==> OpenVPN connected !!", Colour::Green},
      {"Starting New VPN Connection...", Colour::Blue}, {"Error x", Colour::None},
      {"plain", Colour::None}};
  EXPECT_EQ(window, expected);
}

// log_message catches the throw from the sink; the message then reaches neither window nor
// console, while the debug echo still prints.
TEST_F(LogTest, FailingSinkNeverReachesTheCaller) {
  DEBUG = true;
  log.set_window_sink([](const std::string&, Colour) { throw std::runtime_error("window gone"); });
  std::string out;
  EXPECT_NO_THROW(out = printed("Error after close"));
  EXPECT_EQ(out, "[DEBUG]: Error after close\n");
}

// Four threads each log 200 messages with DEBUG on; every output line must be whole, each echo
// must directly follow its own message, and each thread's numbers must rise in order, so each call
// must write its message and echo together.
TEST_F(LogTest, ThreadsLogWholeLinesInTheirOwnOrder) {
  DEBUG = true;
  constexpr int kThreads = 4, kLines = 200;
  std::string out;
  {
    StdioCapture stdio;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([this, t] {
        for (int i = 0; i < kLines; ++i) log.log_message("Error t" + std::to_string(t) + " #" + std::to_string(i));
      });
    }
    for (auto& thread : threads) thread.join();
    out = stdio.out();
  }
  // next[t] starts at 0 by map default insertion, so each thread's first line must carry #0.
  std::map<int, int> next;  // thread -> next expected line number
  size_t start = 0;
  int lines = 0;
  std::string previous;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    std::string line = out.substr(start, end - start);
    start = end + 1;
    ++lines;
    if (line.rfind("[DEBUG]: ", 0) == 0) {
      // substr(9) drops the nine-character "[DEBUG]: " prefix.
      EXPECT_EQ(line.substr(9), previous);  // the echo follows its own line
      continue;
    }
    int t = 0, i = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "Error t%d #%d", &t, &i), 2) << line;
    EXPECT_EQ(i, next[t]++);
    previous = line;
  }
  // Each message yields two lines, itself and its echo: 2 * 4 * 200 = 1600.
  EXPECT_EQ(lines, 2 * kThreads * kLines);
}

// colour_from_name accepts only lower-case "red", "green" and "blue"; any other name, including
// "Red", gives None, whose name is empty. debug_echo_text adds the prefix and a final newline and
// leaves inner newlines alone.
TEST(LogColours, NamesMapBothWays) {
  for (const char* name : {"red", "green", "blue"}) EXPECT_EQ(colour_name(colour_from_name(name)), name);
  for (const char* name : {"", "Red", "yellow", "black"}) EXPECT_EQ(colour_from_name(name), Colour::None);
  EXPECT_EQ(colour_name(Colour::None), "");
  EXPECT_EQ(debug_echo_text("a\nb"), "[DEBUG]: a\nb\n");
}

}  // namespace
}  // namespace tamblix
