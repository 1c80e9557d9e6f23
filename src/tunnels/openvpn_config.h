// What the OpenVPN set-up writes and runs, as plain values.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "shell/runner.h"
#include "tunnels/profile_values.h"

namespace tamblix::tunnels {

struct OpenVpnSettings {
  std::string protocol;  // "udp" or "tcp"
  std::string host;      // OPV_SSLHost
  std::string port;      // OPV_UDP or OPV_TCP, after the protocol
  std::string hash;      // OPV_Hash
  std::string cipher;    // OPV_Cipher
  std::string user;      // OPV_User
  std::string password;  // OPV_Password
  std::optional<std::string> ca, cert, key;  // the inline blocks present
  std::string allow_ip;  // WG_Allow_IP of the WireGuard entry, "" when it has none
};

// The fields of the OpenVPN entry's "OpenVPN" object, and WG_Allow_IP of the
// WireGuard entry. Values that go onto one line of ToKavro.ovpn or
// ToKavro.auth must fit one line; an inline block must hold no "<".
Checked<OpenVpnSettings> read_openvpn_settings(const Json& opv_config, const Json& wg_config);

// The whole text of ToKavro.ovpn.
std::string openvpn_config_text(const OpenVpnSettings& settings, int route_all,
                                const std::vector<std::string>& routes);

// The whole text of ToKavro.auth.
std::string openvpn_auth_text(const OpenVpnSettings& settings);

// The pause between two probes for the OpenVPN device: 1 s, unless a test
// shortens it.
void set_device_probe_pause(std::chrono::milliseconds pause);
std::chrono::milliseconds device_probe_pause();
constexpr int kDeviceProbes = 10;

runner::Command openvpn_start_command();
runner::Command openvpn_device_probe_command();

}  // namespace tamblix::tunnels
