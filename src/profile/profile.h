// The profile: the admitted document and what extraction takes from it.
#pragma once

#include <array>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/message_log.h"

namespace tamblix {

using Json = nlohmann::ordered_json;

struct Profile {
  Json JSON_data;  // null before the first admitted document

  // Top-level flags, as found (any JSON type); nullopt when the key is absent.
  std::optional<Json> Teleworker_VPN_Enabled;
  std::optional<Json> WG_Ser_Enable;
  std::optional<Json> IPsec_Ser_Enable;
  std::optional<Json> OPV_Ser_Enable;

  // Whole elements of the "VPN" array; null when the profile has no such entry.
  Json WG_CONFIG;
  Json IPsec_CONFIG;
  Json OPV_CONFIG;

  // The entry enable fields as found; the text "0" when absent.
  Json WG_Enable = "0";
  Json IPsec_Enable = "0";
  Json OPV_Enable = "0";
};

// True only for the exact JSON text `text` (a number 1 or true is not "1").
bool is_text(const std::optional<Json>& value, const char* text);
bool is_text(const Json& value, const char* text);

// The two summary lines of extraction. An absent flag shows as "None", a
// value that is not a text as its JSON text (a number 1 as "1", true as "true").
std::array<std::string, 2> vpn_summary_lines(const Profile& profile, const std::string& user_name);

// Fills the extracted members from profile.JSON_data and logs the summary.
void extract_vpn_configs(Profile& profile, const std::string& user_name, MessageLog& log);

// The priority rule; kind is "WireGuard", "IPsec" or "OpenVPN".
long long safe_get_priority(const Json& entry, const std::string& kind);

// Pretty-printed copy with the six secret members masked at any depth.
std::string debug_dump_text(const Json& document);

}  // namespace tamblix
