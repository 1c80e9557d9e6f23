// Sends this process's standard output and error to files for a while, so a
// test sees what children (and the message log) wrote to "the program's own"
// streams.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace tamblix::test {

class StdioCapture {
 public:
  StdioCapture() {
    std::fflush(stdout);
    std::fflush(stderr);
    for (int fd : {1, 2}) {
      char pattern[] = "/tmp/tamblix-stdio-XXXXXX";
      int file = mkstemp(pattern);
      if (file < 0) throw std::runtime_error("mkstemp failed");
      paths_[fd - 1] = pattern;
      saved_[fd - 1] = fcntl(fd, F_DUPFD_CLOEXEC, 3);
      dup2(file, fd);
      close(file);
    }
  }
  ~StdioCapture() { restore(); }
  StdioCapture(const StdioCapture&) = delete;
  StdioCapture& operator=(const StdioCapture&) = delete;

  std::string out() { return read(0); }
  std::string err() { return read(1); }

 private:
  void restore() {
    if (restored_) return;
    restored_ = true;
    std::fflush(stdout);
    std::fflush(stderr);
    for (int fd : {1, 2}) {
      dup2(saved_[fd - 1], fd);
      close(saved_[fd - 1]);
    }
  }
  std::string read(int index) {
    restore();
    std::ifstream in(paths_[index], std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    unlink(paths_[index].c_str());
    return text.str();
  }

  std::string paths_[2];
  int saved_[2] = {-1, -1};
  bool restored_ = false;
};

}  // namespace tamblix::test
