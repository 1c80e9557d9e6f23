// The program itself in its window run, on the test display: it is closed
// the way a window manager closes it and must end with status 0, having
// torn nothing down; without a display it ends with one line and status 1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "child_process.h"
#include "fake_system.h"
#include "https_server.h"
#include "window_fixture.h"

// Last: X11's macros (None, ...) would clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tamblix::test {
namespace {

using namespace std::chrono_literals;

const char* const kTitle = "Norvane Tamblix Client V1.0";

// The program's top-level window on the display, found by its title.
Window find_window(Display* display, const char* title) {
  Window root_return = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count)) return 0;
  for (unsigned int i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) && name) {
      if (std::strcmp(name, title) == 0) found = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

void send_delete(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

class WindowProgramTest : public ::testing::Test {
 protected:
  // Runs the program (at most 60 s) on a thread of its own.
  void start(const std::vector<std::string>& args, std::map<std::string, std::string> env) {
    // The font stack's own leaks are suppressed for the program too.
    if (const char* lsan = std::getenv("LSAN_OPTIONS")) env["LSAN_OPTIONS"] = lsan;
    std::vector<std::string> argv = {"/usr/bin/timeout", "60", TAMBLIX_CLIENT_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    runner_ = std::thread([this, argv, env] {
      result_ = run_child(argv, env, "", system_.dir());
      ended_ = true;
    });
  }
  // Waits for the window, then for ready(), then closes it as a window manager does.
  void close_when(const std::function<bool()>& ready) {
    Display* display = XOpenDisplay(XvfbEnvironment::display().c_str());
    ASSERT_NE(display, nullptr);
    Window window = 0;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!ended_ && std::chrono::steady_clock::now() < deadline) {
      if (!window) window = find_window(display, kTitle);
      if (window && ready()) break;
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(window, 0UL) << "the program's window did not appear";
    if (window && !ended_) send_delete(display, window);
    XCloseDisplay(display);
  }
  ChildResult finish() {
    runner_.join();
    return result_;
  }
  std::vector<std::string> journal_without_the_package_check() {
    std::vector<std::string> lines;
    for (const std::string& line : system_.journal_lines())
      if (line.rfind("sudo dpkg", 0) != 0) lines.push_back(line);
    return lines;
  }

  FakeSystem system_;
  std::thread runner_;
  std::atomic<bool> ended_{false};
  ChildResult result_;
};

TEST_F(WindowProgramTest, ClosedByTheWindowManagerEndsWithStatusZero) {
  start({}, system_.environment());
  close_when([] { return true; });
  const ChildResult result = finish();
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(split_lines(result.out),
            (std::vector<std::string>{"wireguard is already installed. (O)", "openvpn is already installed. (O)",
                                      "strongswan is already installed. (O)"}));
  EXPECT_TRUE(journal_without_the_package_check().empty());
}

TEST_F(WindowProgramTest, ClosedAfterTheAutomaticAttemptTearsNothingDown) {
  HttpsServer server;
  server.serve_profile_file("full.json");
  system_.set_scenario("when ip a show ToKavroWG\n  exit 0\nwhen ip a show dev ToKavroWG\n  exit 0\n");
  auto env = system_.environment();
  for (const auto& [name, value] : HttpsServer::client_environment()) env[name] = value;
  start({"-s", HttpsServer::kHost, "-P", std::to_string(server.port()), "-u", "alice", "-p", "s3cret", "-t",
         "WireGuard"},
        env);
  auto probed = [&] {
    const auto lines = journal_without_the_package_check();
    return !lines.empty() && lines.back() == "sudo ip a show ToKavroWG";
  };
  close_when(probed);
  const ChildResult result = finish();
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // Nothing of the log reaches standard output without --debug.
  EXPECT_EQ(split_lines(result.out).size(), 3U);
  const auto journal = journal_without_the_package_check();
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal.back(), "sudo ip a show ToKavroWG");
  for (const std::string& line : journal) {
    EXPECT_NE(line, "sudo ip a show dev ToKavroWG");
    EXPECT_NE(line, "sudo pkill openvpn");
  }
}

TEST_F(WindowProgramTest, WithoutADisplayOneLineAndStatusOne) {
  auto env = system_.environment();
  env.erase("DISPLAY");
  start({}, env);
  const ChildResult result = finish();
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "tamblix-client: cannot open the window: no display name and no $DISPLAY environment variable\n");
}

}  // namespace
}  // namespace tamblix::test
