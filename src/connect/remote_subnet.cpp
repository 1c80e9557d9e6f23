#include "connect/remote_subnet.h"

#include <optional>

#include "tunnels/mask_prefix.h"
#include "tunnels/profile_values.h"

namespace tamblix {
namespace {

std::string join_non_empty(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) {
    if (item.empty()) continue;
    if (!text.empty()) text += ',';
    text += item;
  }
  return text;
}

std::string or_unknown(std::string text) { return text.empty() ? kUnknownSubnet : text; }

// A text field of an entry; empty when missing or not a text.
std::string entry_text(const Json& entry, const char* kind_key, const char* field) {
  return tunnels::field_text(tunnels::kind_fields(entry, kind_key), field).value_or("");
}

// "subnet/prefix" for IPsec, or nothing when the list has to stand in.
std::optional<std::string> ipsec_subnet(ChoiceForm form, const Json& ipsec_entry) {
  const std::string subnet = entry_text(ipsec_entry, "IPsec", "IPS_RightSubnet");
  const std::string mask = entry_text(ipsec_entry, "IPsec", "IPS_RightMask");
  if (subnet.empty() || mask.empty()) return std::nullopt;
  // A mask that is not four dotted numbers says nothing about the subnet.
  const std::optional<int> prefix = tunnels::mask_prefix_length(mask);
  if (!prefix) return std::nullopt;
  if (*prefix == 0 && form == ChoiceForm::Explicit) return std::nullopt;
  return subnet + "/" + std::to_string(*prefix);
}

}  // namespace

std::string allow_ip_for_attempt(const Json& wg_entry, const std::string& stored_allow_ip) {
  // The same reading the WireGuard and OpenVPN set-ups store.
  std::string from_profile = tunnels::stored_allow_ip(wg_entry);
  return from_profile.empty() ? stored_allow_ip : from_profile;
}

std::string combined_allowed_ips(const std::string& allow_ip, bool route_all,
                                 const std::vector<std::string>& routes) {
  if (route_all) return allow_ip;
  std::vector<std::string> items{allow_ip};
  items.insert(items.end(), routes.begin(), routes.end());
  return join_non_empty(items);
}

std::string remote_subnet_text(TunnelKind kind, ChoiceForm form, const Json& wg_entry,
                               const Json& ipsec_entry, bool route_all,
                               const std::vector<std::string>& routes,
                               const std::string& allow_ip_combined) {
  if (route_all) return "0.0.0.0/0";
  if (kind == TunnelKind::IPsec) {
    if (auto subnet = ipsec_subnet(form, ipsec_entry)) return *subnet;
    return or_unknown(allow_ip_combined);
  }
  std::vector<std::string> items{entry_text(wg_entry, "WireGuard", "WG_Allow_IP")};
  items.insert(items.end(), routes.begin(), routes.end());
  return or_unknown(join_non_empty(items));
}

}  // namespace tamblix
