// The order in which Auto mode tries the tunnel kinds.
#pragma once

#include <string>
#include <vector>

namespace tamblix {

struct KindPriority {
  std::string kind;  // "WireGuard", "IPsec" or "OpenVPN"
  long long priority = 0;
};

// Highest priority first; kinds of equal priority keep the order
// WireGuard, IPsec, OpenVPN. Nothing is dropped here: the caller skips
// priority 0, and negative priorities simply sort last.
std::vector<KindPriority> auto_order(long long wireguard, long long ipsec, long long openvpn);

}  // namespace tamblix
