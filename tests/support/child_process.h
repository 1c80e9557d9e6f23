// Runs a whole program for a test and collects what it printed.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tamblix::test {

struct ChildResult {
  int exit_status = -1;  // -1 when killed by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

// env replaces the environment entirely when not empty.
ChildResult run_child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                      const std::string& stdin_text = "", const std::string& cwd = "");

std::vector<std::string> split_lines(const std::string& text);

}  // namespace tamblix::test
