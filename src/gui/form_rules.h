// The decisions of the window, as plain functions of plain values: what the
// form's texts mean and how the toggle button looks in each situation.
#pragma once

#include <string>
#include <string_view>

namespace tamblix::gui {

// The text without leading and trailing white space (ASCII white space, the
// C0 separators and the Unicode spaces, as Python's str.strip() sees them).
std::string trim_white_space(std::string_view text);

// The form's loose e-mail test: the trimmed text holds "@" and ".".
bool looks_like_email(std::string_view user_text);

// The port field: an integer, optionally signed and with white space around
// it, else 443.
long long parse_port_field(std::string_view text);

// An IPv4 subnet in CIDR notation: four groups of one to three digits, each
// at most 255 (leading zeros allowed), and a prefix of 0 to 32 written
// without a leading zero.
bool validate_subnet(const std::string& subnet);

struct ButtonLook {
  std::string text;
  std::string style;
  bool operator==(const ButtonLook& other) const { return text == other.text && style == other.style; }
};

// End of an attempt, and the e-mail detection without an e-mail text.
ButtonLook connection_look(bool connected);
// Pressed while not connected.
ButtonLook connecting_look();
// The e-mail detection with an e-mail text.
ButtonLook login_code_look();

// Whether `ipsec status` output shows our connection (in any state).
bool ipsec_status_names_connection(std::string_view status_text);

}  // namespace tamblix::gui
