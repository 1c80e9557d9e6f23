/*
 * Starts one Xvfb per test process, or reuses one that a parent process exported, and gives each
 * WindowTest a fresh Tk interpreter on it. XvfbEnvironment::SetUp runs before the first test and
 * sets DISPLAY, so new_tk_interp and WindowTest::SetUp connect to that server. open() builds a
 * VPNApp and then a MainWindow on the test's interpreter. The tk helpers run commands in that
 * interpreter, and pump and pump_until drive Tcl's event loop so that generated key presses,
 * timers and window events take effect. TearDown dismantles everything in the reverse order of
 * building it.
 */
#include "window_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <thread>

// Last: X11's macros (None, ...) would clash with names in the headers above.
#include <tk.h>

namespace tamblix::test {

namespace {

// Empty until SetUp has either inherited a display name or learned one from Xvfb.
std::string g_display;

// One Xvfb for the whole test binary run (each test is its own process
// under CTest, so each gets its own server). Death-test children and
// programs started by a test inherit DISPLAY and reuse it.
const bool g_registered = [] {
  ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);
  return true;
}();

}  // namespace

const std::string& XvfbEnvironment::display() { return g_display; }

void XvfbEnvironment::SetUp() {
  (void)g_registered;
  // A set variable means an ancestor process already runs the server, so it is reused. pid_ stays
  // -1, and TearDown then kills nothing.
  if (const char* inherited = std::getenv("TAMBLIX_TEST_XVFB_DISPLAY")) {
    g_display = inherited;
    setenv("DISPLAY", inherited, 1);
    return;
  }
  int fds[2];
  // Both ends are close-on-exec, so Xvfb keeps only the copy on descriptor 100. Once the parent
  // closes its write end, a dying Xvfb gives end-of-file instead of a hang.
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  // Xvfb writes the display number to this descriptor once it accepts clients.
  const int child_fd = 100;
  const std::string fd_text = std::to_string(child_fd);
  // Taken before fork, so the child can tell whether the parent died before prctl armed the death
  // signal; in that case no signal would ever come.
  const pid_t parent = getpid();
  pid_ = fork();
  ASSERT_GE(pid_, 0);
  if (pid_ == 0) {
    // The server must not inherit a blocked SIGTERM (sanitizer runtimes
    // block signals around fork).
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    dup2(fds[1], child_fd);  // without close-on-exec
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      dup2(devnull, STDOUT_FILENO);
      dup2(devnull, STDERR_FILENO);
    }
    // -displayfd makes Xvfb pick a free display and write its number followed by a newline.
    execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  pollfd waiting{fds[0], POLLIN, 0};
  // Reads may arrive in pieces; for example "9" and then "9\n" join to "99\n", which gives ":99".
  // Each read waits at most 30 seconds.
  while (number.find('\n') == std::string::npos) {
    ASSERT_EQ(poll(&waiting, 1, 30000), 1) << "Xvfb did not start";
    char buffer[32];
    ssize_t got = read(fds[0], buffer, sizeof buffer);
    ASSERT_GT(got, 0) << "Xvfb ended without a display";
    number.append(buffer, static_cast<std::size_t>(got));
  }
  close(fds[0]);
  g_display = ":" + number.substr(0, number.find('\n'));
  setenv("DISPLAY", g_display.c_str(), 1);
  // Exported so that death-test children and started programs take the early return above.
  setenv("TAMBLIX_TEST_XVFB_DISPLAY", g_display.c_str(), 1);
}

void XvfbEnvironment::TearDown() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  // Gives Xvfb up to 500 × 10 ms, about five seconds, to exit on SIGTERM before SIGKILL; the
  // process is reaped either way.
  for (int waited = 0; waited < 500; ++waited) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

Tcl_Interp* new_tk_interp() {
  TkInterp tk = create_tk_interp();
  // Records the failure and returns null, which WindowTest::SetUp then asserts against.
  if (!tk.interp) ADD_FAILURE() << "Tk did not start: " << tk.error;
  return tk.interp;
}

void WindowTest::SetUp() {
  interp_ = new_tk_interp();
  ASSERT_NE(interp_, nullptr);
}

void WindowTest::TearDown() {
  // Tickers go first, deleting their pending timer handlers before anything their steps capture is
  // destroyed. The window goes before the app it was built from, and the interpreter goes last,
  // after the window that lives in it.
  tickers_.clear();
  window_.reset();
  app_.reset();
  if (interp_) Tcl_DeleteInterp(interp_);
  interp_ = nullptr;
}

MainWindow& WindowTest::open(Options options, bool rearm) {
  if (rearm) rearm_automatic_attempt();
  app_ = std::make_unique<VPNApp>(std::move(options));
  window_ = std::make_unique<MainWindow>(*app_, interp_);
  // The procedure is copied now, so assigning the field after open() does not reach this window;
  // an empty one becomes a no-op.
  if (procedure) {
    window_->procedure = procedure;
  } else {
    window_->procedure = [] {};
  }
  return *window_;
}

std::string WindowTest::tk(std::initializer_list<gui::Word> words) { return gui::Tcl(interp_).call(words); }

std::string WindowTest::tk(const std::vector<std::string>& words) {
  std::vector<gui::Word> objects(words.begin(), words.end());
  return gui::Tcl(interp_).call(objects);
}

std::map<std::string, std::string> WindowTest::tk_dict(const std::vector<std::string>& words) {
  std::vector<gui::Word> objects(words.begin(), words.end());
  gui::Obj result(gui::text_obj(gui::Tcl(interp_).call(objects)));
  std::vector<std::string> items = gui::list_elements(interp_, result.get());
  std::map<std::string, std::string> dict;
  // Pairs up the elements, and a trailing odd one is dropped; for example "-side left -fill x"
  // gives {-fill: x, -side: left}.
  for (std::size_t i = 0; i + 1 < items.size(); i += 2) dict[items[i]] = items[i + 1];
  return dict;
}

std::vector<std::string> WindowTest::tk_list(std::initializer_list<gui::Word> words) {
  gui::Obj result = gui::Tcl(interp_).call_obj(words);
  return gui::list_elements(interp_, result.get());
}

bool WindowTest::exists(const std::string& path) { return tk({"winfo", "exists", path}) == "1"; }

void WindowTest::pump() {
  // With TCL_DONT_WAIT, Tcl_DoOneEvent returns 0 once nothing is pending, so this drains the
  // queue, including events raised by handled ones, without blocking.
  while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
  }
}

bool WindowTest::pump_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The predicate is tested after every pump, so it gets one more check after the deadline
    // before false is returned.
    pump();
    if (pred()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

namespace {

std::string keysym_for(char c) {
  // A letter or digit is its own keysym. Other characters need Tk's names, and an unmapped one
  // fails the test but types a space so the text goes on.
  if (std::isalnum(static_cast<unsigned char>(c))) return std::string(1, c);
  switch (c) {
    case '@':
      return "at";
    case '.':
      return "period";
    case ' ':
      return "space";
    case '-':
      return "minus";
    case '_':
      return "underscore";
    case '/':
      return "slash";
    case '+':
      return "plus";
    default:
      ADD_FAILURE() << "no keysym for " << c;
      return "space";
  }
}

}  // namespace

void WindowTest::press_key(const std::string& path, const std::string& keysym) {
  // Tk sends a key to the window that has the focus, once the X server has
  // confirmed the focus change.
  if (tk({"focus"}) != path) {
    // -force takes the focus even when the application lacks it; the wait below covers the X
    // server's confirmation.
    tk({"focus", "-force", path});
    EXPECT_TRUE(pump_until([&] { return tk({"focus"}) == path; }, std::chrono::seconds(5))) << path;
  }
  tk({"event", "generate", path, "<KeyPress>", "-keysym", keysym});
  // The press may have closed the window (Return in a dialog).
  if (exists(path)) tk({"event", "generate", path, "<KeyRelease>", "-keysym", keysym});
}

void WindowTest::type_into(const std::string& path, const std::string& text) {
  for (char c : text) {
    press_key(path, keysym_for(c));
    pump();
  }
}

void WindowTest::clear_by_keys(const std::string& path) {
  tk({path, "icursor", "end"});
  // The cursor sits at the end, so each BackSpace deletes the last character until get returns
  // nothing.
  while (!tk({path, "get"}).empty()) {
    press_key(path, "BackSpace");
    pump();
  }
}

std::string WindowTest::log_text() { return tk({main_paths::OUTPUT_AREA, "get", "1.0", "end-1c"}); }

std::vector<std::string> WindowTest::log_lines() {
  std::vector<std::string> lines;
  std::string text = log_text();
  std::size_t start = 0;
  // end-1c drops Tk's own final newline, so "a\n\nb" gives three lines, "a\n" gives one, and empty
  // text gives none.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> WindowTest::tags_of_line(int line) {
  // Line numbers start at 1, as in Tk's "line.char" indices.
  return tk_list({main_paths::OUTPUT_AREA, "tag", "names", std::to_string(line) + ".0"});
}

std::string WindowTest::toggle_text() { return tk({main_paths::BUTTON_TOGGLE, "cget", "-text"}); }
std::string WindowTest::toggle_style() { return tk({main_paths::BUTTON_TOGGLE, "cget", "-style"}); }
bool WindowTest::toggle_disabled() { return tk({main_paths::BUTTON_TOGGLE, "instate", "disabled"}) == "1"; }

void WindowTest::send_wm_delete(const std::string& path) {
  Display* display = Tk_Display(Tk_MainWindow(interp_));
  const std::string frame = tk({"wm", "frame", path});
  XEvent event{};
  event.xclient.type = ClientMessage;
  // wm frame answers with a hexadecimal id such as "0x200004"; base 0 lets stoul parse the prefix.
  event.xclient.window = static_cast<Window>(std::stoul(frame, nullptr, 0));
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
  XFlush(display);
}

void WindowTest::Ticker::fire(ClientData data) {
  auto* ticker = static_cast<Ticker*>(data);
  // Tcl has already dropped a handler that fires, so the token is cleared before the destructor
  // could delete it. A throwing step counts as done and is not rescheduled.
  ticker->token = nullptr;
  bool done = true;
  try {
    done = ticker->step();
  } catch (const std::exception& error) {
    ADD_FAILURE() << "step failed: " << error.what();
  }
  if (!done) ticker->token = Tcl_CreateTimerHandler(5, &Ticker::fire, ticker);
}

WindowTest::Ticker::~Ticker() {
  if (token) Tcl_DeleteTimerHandler(token);
}

void WindowTest::every_tick_until(std::function<bool()> step) {
  auto ticker = std::make_unique<Ticker>();
  ticker->step = std::move(step);
  // The unique_ptr keeps the Ticker's address stable while tickers_ grows, and tickers_ owns it
  // until TearDown.
  ticker->token = Tcl_CreateTimerHandler(5, &Ticker::fire, ticker.get());
  tickers_.push_back(std::move(ticker));
}

}  // namespace tamblix::test
