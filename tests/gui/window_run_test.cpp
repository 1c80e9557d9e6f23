// The window run as a whole: the event loop until the window is closed,
// closing while an attempt waits for the window, and no display at all.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>

#include "gui/window_run.h"
#include "window_fixture.h"

namespace tamblix::test {
namespace {

namespace p = main_paths;
using namespace std::chrono_literals;

class WindowRunTest : public WindowTest {
 protected:
  // What the procedure saw after the window was closed.
  struct AfterClose {
    std::atomic<bool> finished{false};
    ConnectionSettings settings;
    std::optional<std::string> code = "unset";
  };

  // The rest of an attempt once the window is gone: every wait for the
  // window returns at once.
  void finish_without_window(AfterClose& after) {
    app().log_message("Error logged after the window closed", "red");
    after.settings = app().gather_settings();
    after.code = app().prompt_otp();
    app().log_message("OTP entry canceled.", "red");
    after.finished = true;
  }

  void expect_finished_without_window(const AfterClose& after) {
    EXPECT_TRUE(after.finished.load());
    EXPECT_EQ(after.settings.server, "");
    EXPECT_EQ(after.settings.username, "");
    EXPECT_EQ(after.code, std::nullopt);
  }

  int run(Options options, const std::function<void(MainWindow&)>& on_built) {
    rearm_automatic_attempt();
    app_ = std::make_unique<VPNApp>(std::move(options));
    return run_window_on(*app_, interp_, on_built);
  }
};

TEST_F(WindowRunTest, ClosingWhileAWorkerRunsEndsTheRunWithStatusZero) {
  AfterClose after;
  std::atomic<bool> first_line_shown{false};
  int status = run(Options{}, [&](MainWindow& window) {
    MainWindow* shown = &window;
    window.procedure = [&, shown] {
      app().log_message("Starting New VPN Connection...", "blue");
      first_line_shown = true;
      while (!shown->dispatcher().closed()) std::this_thread::sleep_for(1ms);
      finish_without_window(after);
    };
    tk({p::BUTTON_TOGGLE, "invoke"});
    every_tick_until([&] {
      if (!first_line_shown) return false;
      send_wm_delete(".");
      return true;
    });
  });
  EXPECT_EQ(status, 0);
  // The run waited for the worker, which no longer waited for the window.
  expect_finished_without_window(after);
  EXPECT_EQ(app().window, nullptr);
}

TEST_F(WindowRunTest, ClosingDuringTheCodeDialogOfAWorker) {
  AfterClose after;
  int status = run(Options{}, [&](MainWindow& window) {
    window.procedure = [&] { finish_without_window(after); };
    tk({p::BUTTON_TOGGLE, "invoke"});
    every_tick_until([&] {
      if (!exists(p::CODE_DIALOG) || tk({"grab", "current"}) != p::CODE_DIALOG) return false;
      send_wm_delete(".");
      return true;
    });
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(after.finished.load());
  EXPECT_EQ(after.code, std::nullopt);
}

TEST_F(WindowRunTest, ClosingDuringTheCodeDialogOfTheAutomaticAttempt) {
  AfterClose after;
  Options options;
  options.VServerPort = "vpn.example.test";
  options.username = "alice";
  options.password = "s3cret";
  int status = run(options, [&](MainWindow& window) {
    window.procedure = [&] {
      after.code = app().prompt_otp();
      app().log_message("OTP entry canceled.", "red");
      after.finished = true;
    };
    // The automatic attempt starts 100 ms after the window is built.
    every_tick_until([&] {
      if (!exists(p::CODE_DIALOG) || tk({"grab", "current"}) != p::CODE_DIALOG) return false;
      send_wm_delete(".");
      return true;
    });
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(after.finished.load());
  EXPECT_EQ(after.code, std::nullopt);
}

TEST_F(WindowRunTest, WindowDestroyedInsideAWorkersLineRepaint) {
  // The first insert into the log area queues <<Modified>>; the line's own
  // repaint then handles it and destroys the window while the worker's
  // request is still running on the UI thread.
  AfterClose after;
  int status = run(Options{}, [&](MainWindow& window) {
    window.procedure = [&] {
      app().log_message("Starting New VPN Connection...", "blue");
      finish_without_window(after);
    };
    tk({"bind", p::OUTPUT_AREA, "<<Modified>>", "destroy ."});
    tk({p::BUTTON_TOGGLE, "invoke"});
  });
  EXPECT_EQ(status, 0);
  expect_finished_without_window(after);
}

TEST(WindowRunNoDisplayTest, OneClearLineOnStandardErrorAndStatusOne) {
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display ? display : "";
  unsetenv("DISPLAY");
  VPNApp app(Options{});
  ::testing::internal::CaptureStderr();
  const int status = run_window(app);
  const std::string err = ::testing::internal::GetCapturedStderr();
  if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "tamblix-client: cannot open the window: no display name and no $DISPLAY environment variable\n");
  EXPECT_EQ(app.window, nullptr);
  EXPECT_FALSE(app.log.has_window());
}

TEST(WindowRunNoDisplayTest, UnreachableDisplay) {
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display ? display : "";
  setenv("DISPLAY", ":4093", 1);
  VPNApp app(Options{});
  ::testing::internal::CaptureStderr();
  const int status = run_window(app);
  const std::string err = ::testing::internal::GetCapturedStderr();
  setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "tamblix-client: cannot open the window: couldn't connect to display \":4093\"\n");
}

}  // namespace
}  // namespace tamblix::test
