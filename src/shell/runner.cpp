/*
 * Runs external commands without a shell. Each call chooses, through a Spec, whether the child's
 * standard output and error are inherited, sent to /dev/null or captured through a pipe, and
 * whether text is fed to its standard input. run finds the program on PATH and forks; the child
 * reports a failed exec through a close-on-exec pipe. exchange then feeds the input and drains the
 * output together using poll, and waitpid collects the status. The public helpers set up a Spec
 * and call run, and failure_of turns an Outcome into a one-line message. File writes go through
 * "sudo tee", after write_refusal has checked any relative target.
 */
#include "shell/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

extern char** environ;

namespace tamblix::runner {
namespace {

enum class Stream { Inherit, Discard, Capture };

struct Spec {
  Stream out = Stream::Inherit;
  Stream err = Stream::Inherit;
  // This is a pointer, so the string must outlive run. An empty string gives the child a standard
  // input that is closed at once.
  const std::string* input = nullptr;  // fed to the child's standard input, then closed
  bool owner_only = false;             // child runs with umask 077
};

struct Outcome {
  bool started = false;
  int start_errno = 0;
  bool signalled = false;
  // Stays kNotStarted when the child never started, or when its status could not be collected.
  int status = kNotStarted;  // exit status, or the signal number when signalled
  std::string out;
};

// Closes on scope exit; -1 means nothing to close.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

bool make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  // O_CLOEXEC keeps every pipe end out of the executed program; the copies the child makes on 0..2
  // with dup2 do not carry that flag.
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

bool is_executable_file(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The program's own PATH, searched as execvp does; a name with a slash is
// taken as it stands.
std::optional<std::string> find_program(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (is_executable_file(name)) return name;
    return std::nullopt;
  }
  const char* path_env = std::getenv("PATH");
  // When PATH is unset, the search falls back to "/bin:/usr/bin".
  std::string path = path_env ? path_env : "/bin:/usr/bin";
  size_t start = 0;
  while (true) {
    size_t end = path.find(':', start);
    std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An empty PATH entry, as in "a::b" or a leading ':', stands for the current directory.
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (is_executable_file(candidate)) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

// Keeps SIGPIPE from the calling thread while it feeds a child's standard
// input; a SIGPIPE raised by that write is taken back before the mask is
// restored, so neither this thread nor any other sees it.
class SigpipeShield {
 public:
  SigpipeShield() {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask_);
    sigset_t pending;
    sigemptyset(&pending);
    // A SIGPIPE that was already pending before the shield is left alone; only one raised while
    // feeding is taken back.
    if (sigpending(&pending) == 0) was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeShield() {
    if (raised_ && !was_pending_) {
      sigset_t pipe_only;
      sigemptyset(&pipe_only);
      sigaddset(&pipe_only, SIGPIPE);
      timespec no_wait{0, 0};
      // With a zero timeout this takes a pending SIGPIPE if there is one, and otherwise returns at
      // once.
      while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  SigpipeShield(const SigpipeShield&) = delete;
  SigpipeShield& operator=(const SigpipeShield&) = delete;
  void note_epipe() { raised_ = true; }

 private:
  sigset_t old_mask_;
  bool was_pending_ = false;
  bool raised_ = false;
};

// Only async-signal-safe calls from here until exec.
[[noreturn]] void child_exec(const char* program, char* const* argv, int in_fd, int out_fd, int err_fd,
                             int report_fd, bool owner_only) {
  sigset_t empty;
  sigemptyset(&empty);
  // The child inherits the forking thread's signal mask, which may block SIGPIPE. Clearing the
  // mask and resetting SIGPIPE to its default gives the program the usual state, since execve
  // keeps both.
  sigprocmask(SIG_SETMASK, &empty, nullptr);
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, nullptr);
  if (owner_only) umask(077);

  // Lift sources out of 0..2 first so one dup2 cannot clobber another.
  int sources[3] = {in_fd, out_fd, err_fd};
  int error = 0;
  for (int& fd : sources) {
    if (fd >= 0 && fd < 3 && (fd = fcntl(fd, F_DUPFD_CLOEXEC, 3)) < 0) error = errno;
  }
  for (int target = 0; target < 3 && error == 0; ++target) {
    if (sources[target] >= 0 && dup2(sources[target], target) < 0) error = errno;
  }
  if (error == 0) {
    // Descriptors the process got elsewhere (sockets, the display) stay out of the child.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    execve(program, argv, environ);
    error = errno;
  }
  // The errno goes back through the report pipe. _exit then skips the atexit handlers and stdio
  // buffers inherited from the parent.
  ssize_t ignored = write(report_fd, &error, sizeof error);
  (void)ignored;
  _exit(kNotStarted);
}

void set_nonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Feeds the input and drains the captured streams together, so a child
// that fills one pipe while we wait on another cannot stall.
void exchange(Fd& in_write, Fd& out_read, Fd& err_read, const std::string* input, std::string& out) {
  size_t written = 0;
  // An empty input closes the child's standard input before the loop, so it sees EOF without any
  // write.
  if (input && input->empty()) in_write.reset();
  std::optional<SigpipeShield> shield;
  if (in_write.get() >= 0) {
    // Non-blocking, so a write into a nearly full pipe returns what fits instead of stalling the
    // loop that also drains the output.
    set_nonblocking(in_write.get());
    shield.emplace();
  }
  char buffer[16384];
  while (in_write.get() >= 0 || out_read.get() >= 0 || err_read.get() >= 0) {
    // A closed stream has fd -1, which poll skips, so one array serves every mix of open and
    // closed streams.
    pollfd fds[3] = {{in_write.get(), POLLOUT, 0}, {out_read.get(), POLLIN, 0}, {err_read.get(), POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // POLLERR or POLLHUP also land here; the write then fails, and the input is given up.
    if (fds[0].fd >= 0 && fds[0].revents != 0) {
      ssize_t n = write(in_write.get(), input->data() + written, input->size() - written);
      if (n > 0) {
        written += static_cast<size_t>(n);
        if (written == input->size()) in_write.reset();
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        if (errno == EPIPE) shield->note_epipe();
        in_write.reset();
      }
    }
    for (int i = 1; i < 3; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      // Standard error is read only to keep its pipe from filling; its bytes are dropped.
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        if (i == 1) out.append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        (i == 1 ? out_read : err_read).reset();
      }
    }
  }
  // Anything still open closes here, before the wait, so the child sees EOF.
  in_write.reset();
  out_read.reset();
  err_read.reset();
}

Outcome run(const Command& command, const Spec& spec) {
  Outcome outcome;
  if (command.empty()) {
    outcome.start_errno = EINVAL;
    return outcome;
  }
  std::optional<std::string> program = find_program(command[0]);
  if (!program) {
    outcome.start_errno = ENOENT;
    return outcome;
  }

  std::vector<char*> argv;
  argv.reserve(command.size() + 1);
  for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);

  Fd null_fd;
  // /dev/null is opened once and serves both discarded streams.
  if (spec.out == Stream::Discard || spec.err == Stream::Discard) {
    null_fd.reset(open("/dev/null", O_RDWR | O_CLOEXEC));
    if (null_fd.get() < 0) {
      outcome.start_errno = errno;
      return outcome;
    }
  }
  Fd in_read, in_write, out_read, out_write, err_read, err_write, report_read, report_write;
  if ((spec.input && !make_pipe(in_read, in_write)) ||
      (spec.out == Stream::Capture && !make_pipe(out_read, out_write)) ||
      (spec.err == Stream::Capture && !make_pipe(err_read, err_write)) || !make_pipe(report_read, report_write)) {
    outcome.start_errno = errno;
    return outcome;
  }
  auto child_fd = [&](Stream stream, const Fd& capture_write) {
    if (stream == Stream::Discard) return null_fd.get();
    if (stream == Stream::Capture) return capture_write.get();
    return -1;
  };
  int child_in = spec.input ? in_read.get() : -1;
  int child_out = child_fd(spec.out, out_write);
  int child_err = child_fd(spec.err, err_write);

  pid_t pid = fork();
  if (pid < 0) {
    outcome.start_errno = errno;
    return outcome;
  }
  if (pid == 0) {
    child_exec(program->c_str(), argv.data(), child_in, child_out, child_err, report_write.get(),
               spec.owner_only);
  }
  // The parent closes its copies of the child's ends; if it kept a write end open, its own reads
  // would never see EOF.
  in_read.reset();
  out_write.reset();
  err_write.reset();
  report_write.reset();
  null_fd.reset();

  // EOF here means the exec went through; an errno means it did not.
  int exec_errno = 0;
  size_t got = 0;
  while (got < sizeof exec_errno) {
    ssize_t n = read(report_read.get(), reinterpret_cast<char*>(&exec_errno) + got, sizeof exec_errno - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  report_read.reset();
  // A full int means the child wrote an errno after a failed exec; nothing is exchanged, but the
  // child is still reaped below.
  if (got == sizeof exec_errno) {
    in_write.reset();
    out_read.reset();
    err_read.reset();
  } else {
    outcome.started = true;
    exchange(in_write, out_read, err_read, spec.input, outcome.out);
  }

  int wait_status = 0;
  pid_t waited;
  while ((waited = waitpid(pid, &wait_status, 0)) < 0 && errno == EINTR) {
  }
  if (!outcome.started) {
    // A reported errno of zero still counts as a start failure, described as ENOEXEC.
    outcome.start_errno = exec_errno != 0 ? exec_errno : ENOEXEC;
    return outcome;
  }
  if (waited < 0) {
    // Someone else reaped it; its status is lost, so it cannot count as success.
    outcome.status = kNotStarted;
  } else if (WIFSIGNALED(wait_status)) {
    outcome.signalled = true;
    outcome.status = WTERMSIG(wait_status);
  } else {
    outcome.status = WEXITSTATUS(wait_status);
  }
  return outcome;
}

// Success needs a start, a normal exit and status 0.
bool succeeded(const Outcome& outcome) { return outcome.started && !outcome.signalled && outcome.status == 0; }

std::string describe_errno(int error) {
  const char* text = strerrordesc_np(error);
  // strerrordesc_np gives glibc's untranslated description; an unknown number falls back to "error
  // N".
  return text ? text : "error " + std::to_string(error);
}

// A Python-style literal: single quotes unless the word holds one and no
// double quote; backslashes, the quote and control bytes escaped.
std::string quote_word(const std::string& word) {
  bool has_single = word.find('\'') != std::string::npos;
  bool has_double = word.find('"') != std::string::npos;
  // Example: it's, holding ' but no ", is quoted as "it's"; a word with both kinds of quote uses
  // single quotes and escapes the '.
  char quote = has_single && !has_double ? '"' : '\'';
  std::string text(1, quote);
  static const char hex[] = "0123456789abcdef";
  for (char c : word) {
    auto byte = static_cast<unsigned char>(c);
    if (c == quote || c == '\\') {
      text += '\\';
      text += c;
    } else if (c == '\n') {
      text += "\\n";
    } else if (c == '\r') {
      text += "\\r";
    } else if (c == '\t') {
      text += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      text += "\\x";
      text += hex[byte >> 4];
      text += hex[byte & 15];
    } else {
      text += c;
    }
  }
  text += quote;
  return text;
}

// Renders the command like a list literal, e.g. {"ip", "a"} becomes ['ip', 'a'].
std::string render_words(const Command& command) {
  std::string text = "[";
  for (size_t i = 0; i < command.size(); ++i) {
    if (i > 0) text += ", ";
    text += quote_word(command[i]);
  }
  return text + "]";
}

Failure failure_of(const Command& command, const Outcome& outcome) {
  if (!outcome.started)
    return "Command '" + render_words(command) + "' could not be started: " + describe_errno(outcome.start_errno) +
           ".";
  if (outcome.signalled) return failure_text_for_signal(command, outcome.status);
  if (outcome.status != 0) return failure_text_for_status(command, outcome.status);
  return std::nullopt;
}

Command tee_command(const std::string& file, bool append) {
  if (append) return {"sudo", "tee", "-a", file};
  return {"sudo", "tee", file};
}

Spec tee_spec(const std::string& text) {
  Spec spec;
  spec.input = &text;
  spec.out = Stream::Discard;
  // umask 077 in the child makes any file tee creates readable only by its owner; tee's copy of
  // the input on standard output is discarded.
  spec.owner_only = true;
  return spec;
}

}  // namespace

void plain_run(const Command& command) { run(command, Spec{}); }

void run_errors_discarded(const Command& command) {
  Spec spec;
  spec.err = Stream::Discard;
  run(command, spec);
}

bool silent_probe(const Command& command) {
  Spec spec;
  spec.out = Stream::Discard;
  spec.err = Stream::Discard;
  return succeeded(run(command, spec));
}

bool capturing_probe(const Command& command) {
  Spec spec;
  spec.out = Stream::Capture;
  spec.err = Stream::Capture;
  return succeeded(run(command, spec));
}

// With drop_stderr, the error stream is captured through a pipe and thrown away; otherwise it goes
// to the caller's standard error. Only standard output is returned, whatever the exit status.
std::string text_capture(const Command& command, bool drop_stderr) {
  Spec spec;
  spec.out = Stream::Capture;
  if (drop_stderr) spec.err = Stream::Capture;
  return run(command, spec).out;
}

Failure checked_run(const Command& command, CheckedBase base) {
  Spec spec;
  if (base == CheckedBase::OutputsDiscarded) {
    spec.out = Stream::Discard;
    spec.err = Stream::Discard;
  }
  return failure_of(command, run(command, spec));
}

std::optional<std::string> write_refusal(const std::string& file) {
  // System files (/etc/ipsec.secrets) belong to root's own directories.
  if (!file.empty() && file[0] == '/') return std::nullopt;
  struct stat info;
  if (lstat(file.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::nullopt;  // tee creates it, owner-only
    return "Refusing to write to a file that cannot be examined: " + describe_errno(errno) + ".";
  }
  if (S_ISLNK(info.st_mode)) return std::string("Refusing to write through a symbolic link.");
  if (!S_ISREG(info.st_mode)) return std::string("Refusing to write to something that is not a regular file.");
  // Besides the caller's own files, files owned by root are accepted.
  if (info.st_uid != geteuid() && info.st_uid != 0) return std::string("Refusing to write to a file of another user.");
  if (info.st_nlink != 1) return std::string("Refusing to write to a file with other hard links.");
  if ((info.st_mode & 077) != 0) return std::string("Refusing to write to a file that other users can open.");
  return std::nullopt;
}

// True means the checks passed and tee was run; tee's exit status is not looked at.
bool privileged_write(const std::string& file, const std::string& text) {
  if (write_refusal(file)) return false;
  run(tee_command(file, false), tee_spec(text));
  return true;
}

Failure checked_privileged_write(const std::string& file, const std::string& text) {
  if (auto refusal = write_refusal(file)) return refusal;
  Command command = tee_command(file, false);
  return failure_of(command, run(command, tee_spec(text)));
}

bool privileged_append(const std::string& file, const std::string& text) {
  if (write_refusal(file)) return false;
  run(tee_command(file, true), tee_spec(text));
  return true;
}

bool path_lookup(const std::string& name) { return find_program(name).has_value(); }

// Runs the external sleep program and returns once it has exited.
void wait_seconds(int seconds) { plain_run({"sleep", std::to_string(seconds)}); }

std::string failure_text_for_status(const Command& command, int status) {
  return "Command '" + render_words(command) + "' returned non-zero exit status " + std::to_string(status) + ".";
}

std::string failure_text_for_signal(const Command& command, int signal_number) {
  const char* abbrev = sigabbrev_np(signal_number);
  std::string name;
  if (abbrev) {
    name = std::string("SIG") + abbrev;
  } else if (signal_number >= SIGRTMIN && signal_number <= SIGRTMAX) {
    name = "SIGRTMIN+" + std::to_string(signal_number - SIGRTMIN);
  } else {
    name = "signal";
  }
  return "Command '" + render_words(command) + "' died with " + name + " (" + std::to_string(signal_number) + ").";
}

}  // namespace tamblix::runner
