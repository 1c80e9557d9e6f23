// The subnet texts of one attempt: the combined allowed-IP list handed to
// every set-up, and what "==> Remote Subnet: " shows after a success.
#pragma once

#include <string>
#include <vector>

#include "profile/profile.h"

namespace tamblix {

enum class TunnelKind { WireGuard, OpenVPN, IPsec };
// How the kind was reached: named by the user, or by Auto mode.
enum class ChoiceForm { Explicit, Auto };

// The router-side subnet an attempt starts from: the current profile's
// WG_Allow_IP when it holds one, else what the last WireGuard or OpenVPN
// set-up of this process stored.
std::string allow_ip_for_attempt(const Json& wg_entry, const std::string& stored_allow_ip);

// Route-all: allow_ip alone; else allow_ip and the additional routes,
// comma-separated in list order. Empty items are left out, so an empty
// allow_ip gives no leading comma.
std::string combined_allowed_ips(const std::string& allow_ip, bool route_all,
                                 const std::vector<std::string>& routes);

// Shown when nothing is known about the far side.
inline constexpr const char* kUnknownSubnet = "unknown";

std::string remote_subnet_text(TunnelKind kind, ChoiceForm form, const Json& wg_entry,
                               const Json& ipsec_entry, bool route_all,
                               const std::vector<std::string>& routes,
                               const std::string& allow_ip_combined);

}  // namespace tamblix
