/*
 * Works out the prefix length of a dotted IPv4 mask by splitting it on dots, parsing each part as
 * a decimal byte and adding up the set bits of all four parts.
 */
#include "tunnels/mask_prefix.h"

#include <bitset>

namespace tamblix::tunnels {

std::optional<int> mask_prefix_length(const std::string& dotted_mask) {
  int ones = 0;
  int parts = 0;
  std::size_t at = 0;
  while (true) {
    std::size_t end = dotted_mask.find('.', at);
    if (end == std::string::npos) end = dotted_mask.size();
    std::string part = dotted_mask.substr(at, end - at);
    // At most three digits per part keeps the value from overflowing before the 255 check; the
    // empty-part test rejects "255..0.0" and a trailing dot.
    if (part.empty() || part.size() > 3) return std::nullopt;
    unsigned value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255) return std::nullopt;
    ones += static_cast<int>(std::bitset<8>(value).count());
    ++parts;
    if (end == dotted_mask.size()) break;
    at = end + 1;
  }
  if (parts != 4) return std::nullopt;
  return ones;
}

}  // namespace tamblix::tunnels
