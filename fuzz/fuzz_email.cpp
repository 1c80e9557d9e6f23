// The e-mail test against a plain reading of its pattern,
// ^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,}$ over the whole name:
// one "@", a non-empty local part of its class, and a domain of its class
// whose last dot has something before it and two or more letters after it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/startup.h"

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool reference(const std::string& name) {
  const std::size_t at = name.find('@');
  if (at == std::string::npos || at == 0 || name.find('@', at + 1) != std::string::npos) return false;
  for (std::size_t i = 0; i < at; ++i) {
    char c = name[i];
    if (!is_letter(c) && !is_digit(c) && std::string("._%+-").find(c) == std::string::npos) return false;
  }
  const std::string domain = name.substr(at + 1);
  for (char c : domain)
    if (!is_letter(c) && !is_digit(c) && c != '.' && c != '-') return false;
  const std::size_t dot = domain.rfind('.');
  if (dot == std::string::npos || dot == 0 || domain.size() - dot - 1 < 2) return false;
  for (std::size_t i = dot + 1; i < domain.size(); ++i)
    if (!is_letter(domain[i])) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  const bool got = tamblix::is_email_address(name);
  if (got != reference(name)) {
    std::fprintf(stderr, "fuzz_email: is_email_address says %d for \"%s\"\n", got, name.c_str());
    std::abort();
  }
  return 0;
}
