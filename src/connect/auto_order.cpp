/*
 * Pairs each tunnel kind with its priority in the fixed order WireGuard, IPsec, OpenVPN, then
 * stable-sorts by falling priority so that ties keep that order.
 */
#include "connect/auto_order.h"

#include <algorithm>

namespace tamblix {

std::vector<KindPriority> auto_order(long long wireguard, long long ipsec, long long openvpn) {
  std::vector<KindPriority> order{{"WireGuard", wireguard}, {"IPsec", ipsec}, {"OpenVPN", openvpn}};
  std::stable_sort(order.begin(), order.end(),
                   [](const KindPriority& a, const KindPriority& b) { return a.priority > b.priority; });
  return order;
}

}  // namespace tamblix
