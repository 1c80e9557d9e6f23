// Test support for the window: a private Xvfb per test process, a real Tk
// interpreter per test, and helpers that drive the window the way a user
// would (generated key presses, button invocations) and pump its events
// until a condition holds.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gui/main_window.h"
#include "gui/tcl_layer.h"
#include "vpn_app.h"

namespace tamblix::test {

// Starts Xvfb (with -displayfd, so it picks a free display) before the
// first test of the process and points DISPLAY at it.
class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
  static const std::string& display();

 private:
  int pid_ = -1;
};

// A fresh Tk interpreter on the test display.
Tcl_Interp* new_tk_interp();

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Builds the application and its main window (with the automatic attempt
  // re-armed unless told otherwise). Attempts run `procedure` (set it before
  // open(), or change it on window()); without one they do nothing.
  MainWindow& open(Options options = {}, bool rearm = true);
  MainWindow& window() { return *window_; }
  VPNApp& app() { return *app_; }

  // Runs one Tk command given as words.
  std::string tk(std::initializer_list<gui::Word> words);
  std::string tk(const std::vector<std::string>& words);
  std::vector<std::string> tk_list(std::initializer_list<gui::Word> words);
  // "pack info", "grid info", "place info" and the like, as option -> value.
  std::map<std::string, std::string> tk_dict(const std::vector<std::string>& words);
  bool exists(const std::string& path);

  // Handles events until pred holds (true) or the timeout passes (false).
  bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Handles every pending event once.
  void pump();

  // Key presses into a widget (it gets the focus first); text is typed
  // character by character; keysyms like "BackSpace" go as one key.
  void type_into(const std::string& path, const std::string& text);
  void press_key(const std::string& path, const std::string& keysym);
  void clear_by_keys(const std::string& path);

  // The log area: its whole text, its lines, and the tags on a line.
  std::string log_text();
  std::vector<std::string> log_lines();
  std::vector<std::string> tags_of_line(int line);

  // The toggle button.
  std::string toggle_text();
  std::string toggle_style();
  bool toggle_disabled();

  // What a window manager does when the user closes a window: sends it
  // WM_DELETE_WINDOW (for the main window, Tk then destroys it).
  void send_wm_delete(const std::string& path);

  // Runs step every few milliseconds from Tk's event loop (also from the
  // nested loops of a log line's repaint or the code wait) until it returns
  // true. The way to act while the test's own thread is inside an attempt.
  void every_tick_until(std::function<bool()> step);

  struct Ticker {
    std::function<bool()> step;
    Tcl_TimerToken token = nullptr;
    static void fire(ClientData data);
    ~Ticker();
  };
  std::vector<std::unique_ptr<Ticker>> tickers_;
  Tcl_Interp* interp_ = nullptr;
  std::unique_ptr<VPNApp> app_;
  std::unique_ptr<MainWindow> window_;
  std::function<void()> procedure;
};

}  // namespace tamblix::test
