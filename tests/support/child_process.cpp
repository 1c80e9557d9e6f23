/*
 * Runs a program as a child process through pipes, writing the given standard input while draining
 * standard output and error in a single poll loop, so neither side stalls on a full pipe. It then
 * waits for the child and records its exit status or terminating signal. split_lines cuts
 * collected text into lines.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tamblix::test {

ChildResult run_child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                      const std::string& stdin_text, const std::string& cwd) {
  // O_CLOEXEC closes the unused pipe ends in the child at exec. The copies that dup2 puts on 0, 1
  // and 2 do not carry the flag, so they survive exec.
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  // argv and envp are built before fork, so the child only duplicates descriptors, changes
  // directory and execs.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // A failed chdir gives status 126 and a failed exec gives 127, both reported through
    // exit_status.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    if (env.empty()) execv(args[0], args.data());
    else execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);

  ChildResult result;
  size_t written = 0;
  int in_fd = in_pipe[1];
  // With no input to send, the write end is closed at once so the child reads end-of-file. -1
  // makes poll skip that entry.
  if (stdin_text.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  // This makes a write to a child that never reads fail with EPIPE instead of killing the test
  // process. It is set process-wide and not restored.
  signal(SIGPIPE, SIG_IGN);
  bool out_open = true, err_open = true;
  char buffer[65536];
  while (out_open || err_open) {
    pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
    if (!out_open) fds[0].fd = -1;
    if (!err_open) fds[1].fd = -1;
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // POLLHUP is handled like input, so end-of-file arrives as a zero-length read. That read
      // clears the stream's open flag and ends the loop once both streams are done.
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n <= 0) {
          (i == 0 ? out_open : err_open) = false;
        } else {
          (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
        }
      }
    }
    if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(in_fd, stdin_text.data() + written, stdin_text.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // A partial write only advances written. A write error, or writing the last byte, closes the
      // pipe so the child sees end-of-file.
      if (n < 0 || written == stdin_text.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal keeps exit_status at -1 and sets signal instead.
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

// A trailing newline adds no empty last line, but empty lines in the middle are kept. "a\n\nb\n"
// gives {"a", "", "b"}, and "" gives {}.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace tamblix::test
