/*
 * Pure functions behind the form, testable without Tk: white-space trimming over UTF-8 text, a
 * loose e-mail test, port parsing with a fallback, a CIDR subnet check and the toggle button's
 * looks. Trimming decodes characters forward from the start, and from the end tries each possible
 * byte length backward.
 */
#include "gui/form_rules.h"

#include <re2/re2.h>

#include <cstdint>
#include <limits>

#include "shell/process_values.h"

namespace tamblix::gui {

namespace {

bool is_space_code_point(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length in bytes of the white-space character starting at pos, or 0.
std::size_t space_at(std::string_view text, std::size_t pos) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(text[i])); };
  std::uint32_t first = byte(pos);
  if (first < 0x80) return is_space_code_point(first) ? 1 : 0;
  // Only two- and three-byte sequences are decoded, since every listed code point above 0x7F fits
  // in three bytes; a four-byte lead or a stray continuation byte counts as no space.
  std::size_t length = (first & 0xE0) == 0xC0 ? 2 : (first & 0xF0) == 0xE0 ? 3 : 0;
  if (length == 0 || pos + length > text.size()) return 0;
  std::uint32_t code = first & (length == 2 ? 0x1Fu : 0x0Fu);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(pos + i) & 0x3F);
  }
  return is_space_code_point(code) ? length : 0;
}

// Start of the white-space character that ends text[0, end), or end.
std::size_t space_before(std::string_view text, std::size_t end) {
  // For text ending in the bytes C2 A0, length 1 sees A0 alone, a continuation byte that gives 0;
  // length 2 decodes C2 A0 to 0xA0, a listed space, so the result is end - 2.
  for (std::size_t length = 1; length <= 3 && length <= end; ++length) {
    std::size_t start = end - length;
    if (space_at(text, start) == length) return start;
  }
  return end;
}

}  // namespace

std::string trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = space_at(text, begin);
    if (length == 0) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = space_before(text, end);
    if (start == end) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

bool looks_like_email(std::string_view user_text) {
  std::string text = trim_white_space(user_text);
  return text.find('@') != std::string::npos && text.find('.') != std::string::npos;
}

long long parse_port_field(std::string_view text) {
  constexpr long long kDefault = 443;
  std::string value = trim_white_space(text);
  std::size_t pos = 0;
  bool negative = false;
  if (pos < value.size() && (value[pos] == '+' || value[pos] == '-')) negative = value[pos++] == '-';
  // Empty text or a lone sign gives 443, as does any non-digit below, so "8o" gives 443.
  if (pos == value.size()) return kDefault;
  long long result = 0;
  for (; pos < value.size(); ++pos) {
    char c = value[pos];
    if (c < '0' || c > '9') return kDefault;
    int digit = c - '0';
    // Checked before multiplying, so result * 10 + digit never passes the long long maximum; a
    // longer number gives 443 instead of overflowing.
    if (result > (std::numeric_limits<long long>::max() - digit) / 10) return kDefault;
    result = result * 10 + digit;
  }
  return negative ? -result : result;
}

bool validate_subnet(const std::string& subnet) {
  static const RE2 pattern(R"(^([0-9]{1,3}\.){3}[0-9]{1,3}/([0-9]|[1-2][0-9]|3[0-2])$)");
  if (!RE2::FullMatch(subnet, pattern)) return false;
  std::string_view address(subnet);
  address = address.substr(0, address.find('/'));
  std::size_t start = 0;
  for (int group = 0; group < 4; ++group) {
    std::size_t end = address.find('.', start);
    if (end == std::string_view::npos) end = address.size();
    int value = 0;
    for (std::size_t i = start; i < end; ++i) value = value * 10 + (address[i] - '0');
    if (value > 255) return false;
    start = end + 1;
  }
  return true;
}

ButtonLook connection_look(bool connected) {
  return connected ? ButtonLook{"Disconnect", "Disconnect.TButton"} : ButtonLook{"Connect", "InitialConnect.TButton"};
}

ButtonLook connecting_look() { return {"Connecting...", "Grey.TButton"}; }

ButtonLook login_code_look() { return {"Get Login Code", "DisabledConnect.TButton"}; }

bool ipsec_status_names_connection(std::string_view status_text) {
  return status_text.find(IPsec_DEV) != std::string_view::npos;
}

}  // namespace tamblix::gui
