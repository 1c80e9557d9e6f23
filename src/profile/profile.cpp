// The profile model. The document comes from the router and may hold any
// JSON at all: it is read only through const access and type checks, so a
// field of an unexpected type reads as absent instead of throwing.
#include "profile/profile.h"

#include <cctype>
#include <cmath>
#include <limits>

namespace tamblix {
namespace {

// The member `key` of `object`; nullptr when `object` is not an object or
// has no such member.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::optional<Json> top_level_flag(const Json& document, const char* key) {
  if (const Json* value = member(document, key)) return *value;
  return std::nullopt;
}

// The enable field of an entry's object of fields; "0" when absent (also
// when the kind key holds no object, which leaves nothing to read).
Json entry_flag(const Json& element, const char* kind, const char* field) {
  const Json* fields = member(element, kind);
  const Json* value = fields ? member(*fields, field) : nullptr;
  return value ? *value : Json("0");
}

std::string shown(const Json& value) {
  if (value.is_string()) return value.get_ref<const std::string&>();
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string shown(const std::optional<Json>& value) { return value ? shown(*value) : "None"; }

constexpr long long kMax = std::numeric_limits<long long>::max();
constexpr long long kMin = std::numeric_limits<long long>::min();

// A text of decimal digits with an optional sign and blanks around it;
// anything else has no priority. Values beyond the range are clamped, so
// their order is kept.
long long priority_from_text(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  bool negative = false;
  if (begin < end && (text[begin] == '+' || text[begin] == '-')) negative = text[begin++] == '-';
  if (begin == end) return 0;
  long long value = 0;
  bool clamped = false;
  for (size_t i = begin; i < end; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return 0;
    const int digit = c - '0';
    if (clamped) continue;
    if (!negative && value > (kMax - digit) / 10) {
      value = kMax;
      clamped = true;
    } else if (negative && value < (kMin + digit) / 10) {
      value = kMin;
      clamped = true;
    } else {
      value = value * 10 + (negative ? -digit : digit);
    }
  }
  return value;
}

long long priority_from_number(const Json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<long long>();
  if (value.is_number_unsigned()) {
    const auto unsigned_value = value.get<unsigned long long>();
    return unsigned_value > static_cast<unsigned long long>(kMax) ? kMax : static_cast<long long>(unsigned_value);
  }
  const double whole = std::trunc(value.get<double>());
  if (!(whole == whole)) return 0;
  if (whole >= 9.2e18) return kMax;
  if (whole <= -9.2e18) return kMin;
  return static_cast<long long>(whole);
}

const char* const kSecretMembers[] = {"WG_Client_Privatekey", "WG_Presharedkey", "IPS_PSK",
                                      "IPS_Password",         "OPV_Password",    "OPV_KEY"};

bool is_secret(const std::string& key) {
  for (const char* secret : kSecretMembers)
    if (key == secret) return true;
  return false;
}

void mask_secrets(Json& value) {
  if (value.is_object()) {
    for (auto& item : value.items()) {
      if (is_secret(item.key())) item.value() = "********";
      else mask_secrets(item.value());
    }
  } else if (value.is_array()) {
    for (Json& element : value) mask_secrets(element);
  }
}

}  // namespace

bool is_text(const std::optional<Json>& value, const char* text) { return value && is_text(*value, text); }

bool is_text(const Json& value, const char* text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

std::array<std::string, 2> vpn_summary_lines(const Profile& profile, const std::string& user_name) {
  return {"[VPN Server] WireGuard: " + shown(profile.WG_Ser_Enable) + " / IPsec: " + shown(profile.IPsec_Ser_Enable) +
              " / OpenVPN: " + shown(profile.OPV_Ser_Enable),
          "[" + user_name + "] Teleworker: " + shown(profile.Teleworker_VPN_Enabled) +
              " / WireGuard: " + shown(profile.WG_Enable) + " / IPsec: " + shown(profile.IPsec_Enable) +
              " / OpenVPN: " + shown(profile.OPV_Enable)};
}

void extract_vpn_configs(Profile& profile, const std::string& user_name, MessageLog& log) {
  const Json& document = profile.JSON_data;
  profile.Teleworker_VPN_Enabled = top_level_flag(document, "0Teleworker_VPN_Enabled");
  profile.WG_Ser_Enable = top_level_flag(document, "0WireGuard_Sev_Enabled");
  profile.IPsec_Ser_Enable = top_level_flag(document, "0IPsec_Sev_Enabled");
  profile.OPV_Ser_Enable = top_level_flag(document, "0OpenVPN_Sev_Enabled");

  profile.WG_Enable = "0";
  profile.IPsec_Enable = "0";
  profile.OPV_Enable = "0";
  profile.WG_CONFIG = nullptr;
  profile.IPsec_CONFIG = nullptr;
  profile.OPV_CONFIG = nullptr;

  const Json* entries = member(document, "VPN");
  if (entries && entries->is_array()) {
    for (const Json& element : *entries) {
      if (!element.is_object()) continue;
      // The kind keys are tested in this order: an element holding several
      // is the first kind it holds.
      if (element.contains("WireGuard")) {
        profile.WG_Enable = entry_flag(element, "WireGuard", "WG_Enable");
        profile.WG_CONFIG = element;
      } else if (element.contains("IPsec")) {
        profile.IPsec_Enable = entry_flag(element, "IPsec", "IPS_Enable");
        profile.IPsec_CONFIG = element;
      } else if (element.contains("OpenVPN")) {
        profile.OPV_Enable = entry_flag(element, "OpenVPN", "OPV_Enable");
        profile.OPV_CONFIG = element;
      }
    }
  }

  for (const std::string& line : vpn_summary_lines(profile, user_name)) log.log_message(line, Colour::Blue);
  log.log_message("", Colour::None);
}

long long safe_get_priority(const Json& entry, const std::string& kind) {
  const Json* fields = member(entry, kind.c_str());
  const Json* priority = fields ? member(*fields, "Priority") : nullptr;
  if (!priority) return 0;
  if (priority->is_string()) return priority_from_text(priority->get_ref<const std::string&>());
  if (priority->is_boolean()) return priority->get<bool>() ? 1 : 0;
  if (priority->is_number()) return priority_from_number(*priority);
  return 0;  // null, and shapes that are no number at all
}

std::string debug_dump_text(const Json& document) {
  Json copy = document;
  mask_secrets(copy);
  return copy.dump(4, ' ', true, Json::error_handler_t::replace);
}

}  // namespace tamblix
