// The command line: getopt_long behind a thin wrapper.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tamblix {

struct Options {
  std::optional<std::string> VServerPort;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::string PREFER_TYPE = "Auto";
  bool IS_DEFAULT_ROUTE = false;
  bool disconnect = false;
  bool cli = false;
  long long port = 443;
  bool debug = false;
};

struct ParseResult {
  enum class Kind { Ok, Help, Error };
  Kind kind = Kind::Ok;
  Options options;
  // Help: the whole help text for standard output.
  // Error: usage plus the line naming the program and the fault, for standard error.
  std::string text;
};

// args[0] is the program name.
ParseResult parse_options(const std::vector<std::string>& args);

}  // namespace tamblix
