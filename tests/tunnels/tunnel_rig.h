// Shared by the tunnel tests: sample profile entries, the fixed parts of the
// expected files, and a rig that runs a set-up against the stand-in sudo.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_system.h"
#include "shell/process_values.h"
#include "tunnels/openvpn_config.h"
#include "vpn_app.h"

namespace tamblix::tunnels::test {

inline Json wireguard_entry() {
  return Json::parse(R"({"WG_Enable": "1", "Priority": "3", "WireGuard": {
    "WG_Enable": "1", "WG_Client_IPaddr": "10.0.0.2", "WG_Client_Privatekey": "cHJpdmF0ZQ==",
    "WG_Server_Publickey": "c2VydmVy", "WG_Presharedkey": "null", "WG_Allow_IP": "192.168.50.0/24",
    "WG_SSLHost": "vpn.example.net", "WG_Port": "51820", "WG_PersistentKeepalive": "null"}})");
}

inline Json openvpn_entry() {
  return Json::parse(R"({"OPV_Enable": "1", "OpenVPN": {
    "OPV_Enable": "1", "OPV_Proto_UDP": "1", "OPV_Proto_TCP": "null", "OPV_UDP": "1194", "OPV_TCP": "443",
    "OPV_SSLHost": "vpn.example.net", "OPV_Hash": "SHA256", "OPV_Cipher": "AES-256-GCM",
    "OPV_User": "alice", "OPV_Password": "secret", "OPV_CA": "", "OPV_CERT": "null", "OPV_KEY": "null"}})");
}

inline Json ipsec_entry() {
  return Json::parse(R"({"IPS_Enable": "1", "IPsec": {
    "IPS_Enable": "1", "IPS_Type": ["IKEv2 EAP", "IKEv1/v2"], "IPS_SSLHost": "vpn.example.net",
    "IPS_PSK": "psk", "IPS_User": "bob", "IPS_Password": "pw", "IPS_RightSubnet": "192.168.1.0",
    "IPS_RightMask": "255.255.255.0", "IPS_EAP_SAN": "", "IPS_RootCA": ""}})");
}

// Lines 1 to 14 of ToKavro.ovpn for openvpn_entry().
inline const std::string kOvpnHead =
    "\n"
    "    client\n"
    "    dev-type tun\n"
    "    dev ToKavroOV\n"
    "    proto udp\n"
    "    remote vpn.example.net 1194\n"
    "    ping 10\n"
    "    ping-exit 20\n"
    "    auth SHA256\n"
    "    cipher AES-256-GCM\n"
    "    data-ciphers AES-256-GCM\n"
    "    data-ciphers-fallback AES-256-GCM\n"
    "    resolv-retry infinite\n"
    "    nobind\n";

// Lines 1 to 16 of ToKavro.conf, the same in both variants.
inline const std::string kIpsecCommon =
    "config setup\n"
    "conn %default\n"
    "    ikelifetime=6m\n"
    "    keylife=3m\n"
    "    reauth=no\n"
    "    rekey=yes\n"
    "    rekeymargin=1m\n"
    "    keyingtries=1\n"
    "    authby=secret\n"
    "    keyexchange=ikev2\n"
    "    ike=aes256-sha1-modp2048\n"
    "    esp=aes256-sha256\n"
    "    mobike=no\n"
    "\n"
    "conn ToKavroIPsec\n"
    "    keyexchange=ikev2\n";

// The last six lines of ToKavro.conf.
inline const std::string kIpsecClosing =
    "    ikelifetime=1h\n"
    "    lifetime=8h\n"
    "    dpdaction=restart\n"
    "    dpddelay=30s\n"
    "    dpdtimeout=120s\n"
    "    auto=start\n";

// One logged message, with the number of commands run before it.
struct Logged {
  std::string message;
  Colour colour;
  std::size_t after_commands;

  bool operator==(const Logged& other) const {
    return message == other.message && colour == other.colour && after_commands == other.after_commands;
  }
};

inline std::ostream& operator<<(std::ostream& out, const Logged& logged) {
  return out << "{\"" << logged.message << "\", " << colour_name(logged.colour) << ", after "
             << logged.after_commands << "}";
}

inline Options debug_options() {
  Options options;
  options.debug = true;  // every message reaches the sink, hidden or not
  return options;
}

// A throw-away system and an application object whose profile has all three
// kinds enabled; a test edits app.profile before it runs a set-up.
struct Rig {
  tamblix::test::FakeSystem system;
  VPNApp app{debug_options()};
  std::vector<Logged> logged;

  explicit Rig(std::chrono::milliseconds probe_pause = std::chrono::milliseconds(1)) {
    reset_process_values();
    DEBUG = true;
    system.enter();
    set_device_probe_pause(probe_pause);
    app.log.set_window_sink([this](const std::string& message, Colour colour) {
      logged.push_back({message, colour, system.journal().size()});
    });
    app.profile.WG_Ser_Enable = Json("1");
    app.profile.OPV_Ser_Enable = Json("1");
    app.profile.IPsec_Ser_Enable = Json("1");
    app.profile.WG_Enable = "1";
    app.profile.OPV_Enable = "1";
    app.profile.IPsec_Enable = "1";
    app.profile.WG_CONFIG = wireguard_entry();
    app.profile.OPV_CONFIG = openvpn_entry();
    app.profile.IPsec_CONFIG = ipsec_entry();
  }
  ~Rig() {
    set_device_probe_pause(std::chrono::seconds(1));
    reset_process_values();
  }

  Json& wg() { return app.profile.WG_CONFIG["WireGuard"]; }
  Json& opv() { return app.profile.OPV_CONFIG["OpenVPN"]; }
  Json& ips() { return app.profile.IPsec_CONFIG["IPsec"]; }

  void add_routes(const std::vector<std::string>& routes) {
    for (const auto& route : routes) app.add_route(route);
  }

  std::vector<std::string> commands() const { return system.journal_lines(); }

  bool exists(const std::string& name) const {
    std::string path = name.rfind('/', 0) == 0 ? system.root() + name : system.dir() + "/" + name;
    return std::filesystem::exists(path);
  }

  // Permission bits of a file in the working directory (or under the fake root).
  unsigned mode(const std::string& name) const {
    std::string path = name.rfind('/', 0) == 0 ? system.root() + name : system.dir() + "/" + name;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
  }

  // Every file below the test's directory whose bytes hold the marker.
  std::vector<std::string> files_holding(const std::string& marker) const {
    std::vector<std::string> found;
    for (const auto& item : std::filesystem::recursive_directory_iterator(system.dir())) {
      if (!item.is_regular_file()) continue;
      std::ifstream in(item.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      if (bytes.str().find(marker) != std::string::npos) found.push_back(item.path().string());
    }
    return found;
  }
};

}  // namespace tamblix::tunnels::test
