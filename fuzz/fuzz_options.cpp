// The command line: the input is split at NUL bytes into words after the
// program name. Parsing must not crash, must give the same result twice
// (getopt keeps hidden state between calls), and an accepted command line
// holds only values the rest of the program expects.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/options.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_options: %s\n", what);
    std::abort();
  }
}

bool same(const tamblix::ParseResult& a, const tamblix::ParseResult& b) {
  const auto& x = a.options;
  const auto& y = b.options;
  return a.kind == b.kind && a.text == b.text && x.VServerPort == y.VServerPort && x.username == y.username &&
         x.password == y.password && x.PREFER_TYPE == y.PREFER_TYPE && x.IS_DEFAULT_ROUTE == y.IS_DEFAULT_ROUTE &&
         x.disconnect == y.disconnect && x.cli == y.cli && x.port == y.port && x.debug == y.debug;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args = {"tamblix-client"};
  std::string word;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  if (size > 0) args.push_back(word);

  const tamblix::ParseResult first = tamblix::parse_options(args);
  const tamblix::ParseResult second = tamblix::parse_options(args);
  check(same(first, second), "two parses of one command line differ");

  using Kind = tamblix::ParseResult::Kind;
  if (first.kind == Kind::Ok) {
    const std::string& type = first.options.PREFER_TYPE;
    check(type == "Auto" || type == "WireGuard" || type == "OpenVPN" || type == "IPsec", "an unknown type passed");
    check(first.text.empty(), "an accepted command line carries a text");
  } else {
    check(!first.text.empty(), "help or a fault without its text");
    if (first.kind == Kind::Error) check(first.text.rfind("usage: ", 0) == 0, "a fault without the usage line");
  }
  return 0;
}
