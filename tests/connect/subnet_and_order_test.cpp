// The deciding rules of an attempt as plain values: Auto mode's order, the
// combined allowed-IP list and the remote-subnet text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connect/auto_order.h"
#include "connect/remote_subnet.h"

namespace tamblix {
namespace {

// Checks the pure decision rules of a connection attempt against tables of inputs and expected
// results, with no network, process or shared state involved. auto_order is compared through
// order_text, which flattens each kind and priority into "kind=priority " with a trailing space,
// so order and priorities are checked as one string. combined_allowed_ips and allow_ip_for_attempt
// settle the allowed-IP list for an attempt. remote_subnet_text is then driven with that combined
// list for IPsec, and with the WireGuard entry and routes for WireGuard and OpenVPN.
std::string order_text(const std::vector<KindPriority>& order) {
  std::string text;
  for (const auto& entry : order) text += entry.kind + "=" + std::to_string(entry.priority) + " ";
  return text;
}

// The rows require a stable descending sort: equal priorities keep the fixed order WireGuard,
// IPsec, OpenVPN. For example, 1/3/1 gives IPsec=3, then WireGuard=1 before OpenVPN=1. Zero and
// negative priorities are never dropped; they just sort last.
TEST(AutoOrder, HighestFirstAndTiesKeepWireGuardIPsecOpenVPN) {
  struct Case {
    long long wg, ipsec, ovpn;
    const char* expected;
  } cases[] = {
      {1, 2, 2, "IPsec=2 OpenVPN=2 WireGuard=1 "},
      {0, 0, 0, "WireGuard=0 IPsec=0 OpenVPN=0 "},
      {0, 0, -1, "WireGuard=0 IPsec=0 OpenVPN=-1 "},
      {3, 1, 2, "WireGuard=3 OpenVPN=2 IPsec=1 "},
      {-1, 0, 5, "OpenVPN=5 IPsec=0 WireGuard=-1 "},
      {2, 2, 2, "WireGuard=2 IPsec=2 OpenVPN=2 "},
      {1, 3, 1, "IPsec=3 WireGuard=1 OpenVPN=1 "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(order_text(auto_order(c.wg, c.ipsec, c.ovpn)), c.expected)
        << c.wg << "/" << c.ipsec << "/" << c.ovpn;
  }
}

// Under route_all the routes vanish but allow_ip stays. An empty allow_ip adds no leading comma,
// and an empty allow_ip with no routes yields an empty string.
TEST(CombinedAllowedIps, RouteAllDropsTheRoutesAndNoItemIsEmpty) {
  const std::vector<std::string> two{"10.1.0.0/16", "10.2.0.0/16"};
  struct Case {
    std::string allow_ip;
    bool route_all;
    std::vector<std::string> routes;
    std::string expected;
  } cases[] = {
      {"192.168.10.0/24", false, {}, "192.168.10.0/24"},
      {"192.168.10.0/24", false, two, "192.168.10.0/24,10.1.0.0/16,10.2.0.0/16"},
      {"192.168.10.0/24", true, two, "192.168.10.0/24"},
      {"", false, two, "10.1.0.0/16,10.2.0.0/16"},
      {"", false, {}, ""},
      {"", true, two, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(combined_allowed_ips(c.allow_ip, c.route_all, c.routes), c.expected) << c.allow_ip;
}

// The profile value wins only as a non-empty string inside an object WireGuard entry. A number,
// empty text, a non-object entry or a top-level array all fall back to the stored subnet, and an
// empty stored subnet stays empty.
TEST(CombinedAllowedIps, StartsFromTheProfileSubnetElseTheStoredOne) {
  const Json wg = Json::parse(R"({"WireGuard": {"WG_Allow_IP": "192.168.10.0/24"}})");
  EXPECT_EQ(allow_ip_for_attempt(wg, "172.16.0.0/16"), "192.168.10.0/24");
  EXPECT_EQ(allow_ip_for_attempt(Json(), "172.16.0.0/16"), "172.16.0.0/16");
  EXPECT_EQ(allow_ip_for_attempt(Json(), ""), "");
  for (const char* odd : {R"({"WireGuard": {"WG_Allow_IP": 17}})", R"({"WireGuard": {"WG_Allow_IP": ""}})",
                          R"({"WireGuard": "x"})", R"([1, 2])"})
    EXPECT_EQ(allow_ip_for_attempt(Json::parse(odd), "172.16.0.0/16"), "172.16.0.0/16") << odd;
}

// A discarded Json marks a field as absent, so its key is left out entirely. A null value is a
// separate row below and also counts as missing.
Json ipsec_entry(const Json& subnet, const Json& mask) {
  Json fields = Json::object();
  if (!subnet.is_discarded()) fields["IPS_RightSubnet"] = subnet;
  if (!mask.is_discarded()) fields["IPS_RightMask"] = mask;
  return Json{{"IPsec", fields}};
}

TEST(RemoteSubnet, IPsecExplicitAndAutoForms) {
  const Json absent = Json(Json::value_t::discarded);
  const std::string combined = "192.168.10.0/24,10.1.0.0/16";
  struct Case {
    Json subnet, mask;
    std::string explicit_text, auto_text;
  } cases[] = {
      {"192.168.10.0", "255.255.255.0", "192.168.10.0/24", "192.168.10.0/24"},
      {"192.168.10.0", "0.0.0.0", combined, "192.168.10.0/0"},
      {"192.168.10.0", "255.255.255.128", "192.168.10.0/25", "192.168.10.0/25"},
      {"192.168.10.0", "255.0.255.0", "192.168.10.0/16", "192.168.10.0/16"},
      {"192.168.10.0", absent, combined, combined},
      {"192.168.10.0", "", combined, combined},
      {absent, "255.255.255.0", combined, combined},
      {"", "255.255.255.0", combined, combined},
      {"", "0.0.0.0", combined, combined},
      // A mask that is not four dotted numbers of 0 to 255 tells nothing.
      {"192.168.10.0", "255.255.255", combined, combined},
      {"192.168.10.0", "255.255.x.0", combined, combined},
      {"192.168.10.0", "256.0.0.0", combined, combined},
      {"192.168.10.0", "/24", combined, combined},
      // Values of the wrong type count as missing.
      {"192.168.10.0", 24, combined, combined},
      {Json::array({"192.168.10.0"}), "255.255.255.0", combined, combined},
      {nullptr, "255.255.255.0", combined, combined},
  };
  for (const auto& c : cases) {
    const Json entry = ipsec_entry(c.subnet, c.mask);
    EXPECT_EQ(remote_subnet_text(TunnelKind::IPsec, ChoiceForm::Explicit, Json(), entry, false, {}, combined),
              c.explicit_text)
        << entry.dump();
    EXPECT_EQ(remote_subnet_text(TunnelKind::IPsec, ChoiceForm::Auto, Json(), entry, false, {}, combined),
              c.auto_text)
        << entry.dump();
    for (auto form : {ChoiceForm::Explicit, ChoiceForm::Auto})
      EXPECT_EQ(remote_subnet_text(TunnelKind::IPsec, form, Json(), entry, true, {}, combined), "0.0.0.0/0");
  }
  // No entry at all, and nothing to fall back on.
  EXPECT_EQ(remote_subnet_text(TunnelKind::IPsec, ChoiceForm::Auto, Json(), Json(), false, {}, combined),
            combined);
  // Unlike Auto, which returns the combined list when there is no entry, Explicit with no entry
  // and an empty combined list yields kUnknownSubnet.
  EXPECT_EQ(remote_subnet_text(TunnelKind::IPsec, ChoiceForm::Explicit, Json(), Json(), false, {}, ""),
            kUnknownSubnet);
}

TEST(RemoteSubnet, WireGuardAndOpenVPNShowTheWireGuardSubnetAndTheRoutes) {
  const Json wg = Json::parse(R"({"WireGuard": {"WG_Allow_IP": "192.168.10.0/24"}})");
  const std::vector<std::string> two{"10.1.0.0/16", "10.2.0.0/16"};
  struct Case {
    Json wg_entry;
    std::vector<std::string> routes;
    bool route_all;
    std::string expected;
  } cases[] = {
      {wg, {}, false, "192.168.10.0/24"},
      {wg, two, false, "192.168.10.0/24,10.1.0.0/16,10.2.0.0/16"},
      {wg, two, true, "0.0.0.0/0"},
      {Json(), two, false, "10.1.0.0/16,10.2.0.0/16"},
      {Json(), {}, false, kUnknownSubnet},
      {Json::parse(R"({"WireGuard": {}})"), {}, false, kUnknownSubnet},
      {Json::parse(R"({"WireGuard": {"WG_Allow_IP": 42}})"), {"10.1.0.0/16"}, false, "10.1.0.0/16"},
  };
  for (const auto& c : cases) {
    for (auto kind : {TunnelKind::WireGuard, TunnelKind::OpenVPN}) {
      for (auto form : {ChoiceForm::Explicit, ChoiceForm::Auto}) {
        // The combined list plays no part for these kinds.
        EXPECT_EQ(remote_subnet_text(kind, form, c.wg_entry, Json(), c.route_all, c.routes, "9.9.9.0/24"),
                  c.expected)
            << c.wg_entry.dump();
      }
    }
  }
}

}  // namespace
}  // namespace tamblix
