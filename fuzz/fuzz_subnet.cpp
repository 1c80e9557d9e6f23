// The additional routes window's subnet check against a plain reading of
// its rule: four groups of one to three digits, each at most 255 (leading
// zeros allowed), a slash, and a prefix of 0 to 32 without a leading zero.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gui/form_rules.h"

namespace {

bool digits(const std::string& text, std::size_t from, std::size_t to) {
  if (from >= to) return false;
  for (std::size_t i = from; i < to; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

bool reference(const std::string& text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string::npos) return false;
  std::size_t at = 0;
  for (int group = 0; group < 4; ++group) {
    std::size_t end = group < 3 ? text.find('.', at) : slash;
    if (end == std::string::npos || end > slash) return false;
    if (end - at > 3 || !digits(text, at, end)) return false;
    if (std::stoi(text.substr(at, end - at)) > 255) return false;
    at = end + 1;
  }
  const std::string prefix = text.substr(slash + 1);
  if (prefix.empty() || prefix.size() > 2 || !digits(prefix, 0, prefix.size())) return false;
  if (prefix.size() == 2 && prefix[0] == '0') return false;
  return std::stoi(prefix) <= 32;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const bool got = tamblix::gui::validate_subnet(text);
  if (got != reference(text)) {
    std::fprintf(stderr, "fuzz_subnet: validate_subnet says %d for \"%s\"\n", got, text.c_str());
    std::abort();
  }
  return 0;
}
