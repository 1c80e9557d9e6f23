// The program closed by the window manager at awkward moments: while a
// worker runs an attempt, while log lines are arriving, and while the
// login-code dialog is open. Twenty runs each; every run must end with
// status 0 and nothing on standard error (no sanitizer report, no hang).
//
// The program runs on an Xvfb of this file's own that requires an X
// authority cookie: Tk's `send` works only on such a display, and it is how
// the test presses the window's buttons from its own Tk interpreter.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "child_process.h"
#include "fake_system.h"
#include "gui/main_window.h"
#include "gui/tcl_layer.h"
#include "https_server.h"

// Last: X11's macros (None, ...) would clash with names in the headers above.
#include <X11/Xlib.h>
#include <tk.h>

namespace tamblix::test {
namespace {

using namespace std::chrono_literals;

const char* const kTitle = "Norvane Tamblix Client V1.0";
constexpr int kRuns = 20;

// An Xvfb that admits only clients holding its cookie, for the whole file.
class AuthorisedDisplay {
 public:
  static AuthorisedDisplay& get() {
    static AuthorisedDisplay display;
    return display;
  }
  const std::string& name() const { return name_; }
  const std::string& authority() const { return authority_; }

 private:
  AuthorisedDisplay() {
    char dir[] = "/tmp/tamblix-xauth-XXXXXX";
    if (mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp failed");
    authority_ = std::string(dir) + "/Xauthority";
    write_wildcard_cookie();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(1);
      dup2(fds[1], 100);  // without close-on-exec
      int devnull = open("/dev/null", O_WRONLY);
      if (devnull >= 0) {
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
      }
      execlp("Xvfb", "Xvfb", "-displayfd", "100", "-auth", authority_.c_str(), "-screen", "0", "1024x768x24",
             "-nolisten", "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd waiting{fds[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && poll(&waiting, 1, 30000) == 1) {
      char buffer[32];
      ssize_t got = read(fds[0], buffer, sizeof buffer);
      if (got <= 0) break;
      number.append(buffer, static_cast<std::size_t>(got));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) throw std::runtime_error("Xvfb did not start");
    name_ = ":" + number.substr(0, number.find('\n'));
  }
  ~AuthorisedDisplay() {
    if (pid_ > 0 && getpid() == owner_) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  // One MIT-MAGIC-COOKIE-1 entry for any address and any display number
  // (family FamilyWild, empty number), in the Xauthority file format.
  void write_wildcard_cookie() {
    std::string entry;
    auto field = [&](const std::string& bytes) {
      entry += static_cast<char>(bytes.size() >> 8);
      entry += static_cast<char>(bytes.size() & 0xff);
      entry += bytes;
    };
    entry += "\xff\xff";
    field("");
    field("");
    field("MIT-MAGIC-COOKIE-1");
    std::random_device random;
    std::string cookie;
    for (int i = 0; i < 16; ++i) cookie += static_cast<char>(random() & 0xff);
    field(cookie);
    std::ofstream(authority_, std::ios::binary) << entry;
  }

  std::string name_;
  std::string authority_;
  pid_t pid_ = -1;
  pid_t owner_ = getpid();  // a forked child leaves the server alone
};

// The test's own Tk interpreter on that display, to `send` to the program.
class Driver {
 public:
  Driver() {
    gui::init_tcl_library();
    setenv("XAUTHORITY", AuthorisedDisplay::get().authority().c_str(), 1);
    interp_ = Tcl_CreateInterp();
    gui::Tcl tcl(interp_);
    tcl.set_var("argv", gui::list_obj({"-display", AuthorisedDisplay::get().name()}));
    tcl.set_var("argv0", "tamblix-close-race-driver");
    if (Tcl_Init(interp_) != TCL_OK || Tk_Init(interp_) != TCL_OK)
      throw std::runtime_error("the driver's Tk did not start");
    tcl.call({"wm", "withdraw", "."});
  }
  ~Driver() { Tcl_DeleteInterp(interp_); }

  // The program's interpreter, once it has registered and built its window.
  bool find_program(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      gui::Tcl tcl(interp_);
      for (const std::string& name : gui::list_elements(interp_, tcl.call_obj({"winfo", "interps"}).get())) {
        if (name.rfind("tamblix-client", 0) != 0) continue;
        app_ = name;
        // Mapped: Tk gives the top-level its title (what a window manager
        // closes it by) only when it maps it.
        try {
          if (send({"winfo", "ismapped", main_paths::BUTTON_TOGGLE}) == "1") return true;
        } catch (const gui::TclError&) {
        }
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // One command in the program's interpreter, given as words.
  std::string send(const std::vector<std::string>& words) {
    return gui::Tcl(interp_).call({"send", app_, gui::Word(gui::list_obj(words))});
  }
  // The same without waiting for the answer (the program may be gone).
  void send_async(const std::vector<std::string>& words) {
    try {
      gui::Tcl(interp_).call({"send", "-async", app_, gui::Word(gui::list_obj(words))});
    } catch (const gui::TclError&) {
    }
  }

 private:
  Tcl_Interp* interp_ = nullptr;
  std::string app_;
};

// The program's top-level window, found by its title.
Window find_main_window(Display* display) {
  Window root_return = 0, parent = 0, found = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count && !found; ++i) {
      char* title = nullptr;
      if (XFetchName(display, children[i], &title) && title) {
        if (std::strcmp(title, kTitle) == 0) found = children[i];
        XFree(title);
      }
    }
    if (children) XFree(children);
  }
  return found;
}

// What a window manager does when the user closes the main window.
void close_like_a_window_manager() {
  Display* display = XOpenDisplay(AuthorisedDisplay::get().name().c_str());
  ASSERT_NE(display, nullptr);
  Window found = 0;
  for (int tries = 0; tries < 500 && !found; ++tries) {
    found = find_main_window(display);
    if (!found) std::this_thread::sleep_for(10ms);
  }
  if (found) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = found;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, found, False, NoEventMask, &event);
    XFlush(display);
  }
  XCloseDisplay(display);
  EXPECT_NE(found, 0UL) << "no main window to close";
}

class WindowCloseRace : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.serve_profile_file("full.json");
    AuthorisedDisplay::get();
  }

  // One run of the program with `args`; `act` presses and closes, then the
  // run must end with status 0 and a silent standard error.
  void run(int index, const std::vector<std::string>& args, const std::function<void(Driver&, FakeSystem&)>& act) {
    SCOPED_TRACE("run " + std::to_string(index));
    FakeSystem system;
    auto env = system.environment();
    for (const auto& [name, value] : HttpsServer::client_environment()) env[name] = value;
    env["DISPLAY"] = AuthorisedDisplay::get().name();
    env["XAUTHORITY"] = AuthorisedDisplay::get().authority();
    // The font stack's own leaks are suppressed for the program too, quietly.
    if (const char* lsan = std::getenv("LSAN_OPTIONS")) env["LSAN_OPTIONS"] = std::string(lsan) + ":print_suppressions=0";
    std::vector<std::string> argv = {"/usr/bin/timeout", "60", TAMBLIX_CLIENT_BIN, "-s", HttpsServer::kHost, "-P",
                                     std::to_string(server_.port())};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildResult result;
    std::atomic<bool> ended{false};
    std::thread program([&] {
      result = run_child(argv, env, "", system.dir());
      ended = true;
    });

    if (driver_.find_program(30s)) {
      act(driver_, system);
    } else {
      ADD_FAILURE() << "the program's window did not appear";
      close_like_a_window_manager();
    }
    program.join();
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.err, "");
  }

  // Commands the attempt has run so far (the package check left out).
  static std::size_t attempt_commands(const FakeSystem& system) {
    std::size_t count = 0;
    for (const std::string& line : system.journal_lines())
      if (line.rfind("sudo dpkg", 0) != 0) ++count;
    return count;
  }

  static bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (pred()) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  HttpsServer server_;
  Driver driver_;
};

const std::vector<std::string> kPasswordLogin = {"-u", "alice", "-t", "WireGuard"};

// The set-up runs about ten commands; each run closes after another one.
TEST_F(WindowCloseRace, DuringAnAttemptOnAWorker) {
  for (int i = 0; i < kRuns; ++i) {
    run(i, kPasswordLogin, [&](Driver& driver, FakeSystem& system) {
      driver.send({main_paths::ENTRY_PASSWORD, "insert", "0", "s3cret"});
      driver.send({main_paths::BUTTON_TOGGLE, "invoke"});
      const std::size_t after = static_cast<std::size_t>(i % 10);
      wait_for([&] { return attempt_commands(system) > after; });
      close_like_a_window_manager();
    });
  }
}

// Log lines come from the worker and are shown by the UI thread; each run
// closes once a few more of them are on screen, or at once.
TEST_F(WindowCloseRace, WhileLogLinesArrive) {
  for (int i = 0; i < kRuns; ++i) {
    run(i, kPasswordLogin, [&](Driver& driver, FakeSystem&) {
      driver.send({main_paths::ENTRY_PASSWORD, "insert", "0", "s3cret"});
      driver.send({main_paths::BUTTON_TOGGLE, "invoke"});
      const int lines = i % 5;  // 0: at once
      wait_for([&] {
        try {
          return std::stoi(driver.send({main_paths::OUTPUT_AREA, "count", "-lines", "1.0", "end"})) > lines;
        } catch (...) {
          return true;
        }
      });
      close_like_a_window_manager();
    });
  }
}

// The code dialog waits for the user; the main window goes first. Half the
// runs close as soon as the dialog exists, the others once it is mapped.
TEST_F(WindowCloseRace, WhileTheCodeDialogIsOpen) {
  for (int i = 0; i < kRuns; ++i) {
    run(i, {"-u", "alice@example.com"}, [&](Driver& driver, FakeSystem&) {
      driver.send({main_paths::BUTTON_TOGGLE, "invoke"});
      const std::vector<std::string> probe =
          i % 2 == 0 ? std::vector<std::string>{"winfo", "exists", main_paths::CODE_DIALOG}
                     : std::vector<std::string>{"winfo", "ismapped", main_paths::CODE_DIALOG};
      EXPECT_TRUE(wait_for([&] {
        try {
          return driver.send(probe) == "1";
        } catch (...) {
          return false;
        }
      })) << "the code dialog did not open";
      close_like_a_window_manager();
    });
  }
}

}  // namespace
}  // namespace tamblix::test
