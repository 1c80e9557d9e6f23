// What the WireGuard set-up writes and runs, as plain values.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/runner.h"
#include "tunnels/profile_values.h"

namespace tamblix::tunnels {

struct WireGuardSettings {
  std::string client_address;      // WG_Client_IPaddr
  std::string private_key;         // WG_Client_Privatekey
  std::string server_public_key;   // WG_Server_Publickey
  std::optional<std::string> preshared_key;  // only when set
  std::string allow_ip;            // WG_Allow_IP
  std::string host;                // WG_SSLHost
  std::string port;                // WG_Port
  std::optional<std::string> keepalive;      // only when set
};

// The fields of the entry's "WireGuard" object. The keys go into files, so
// they and WG_Allow_IP (kept for later configuration files) must fit one line.
Checked<WireGuardSettings> read_wireguard_settings(const Json& wg_config);

// The text of mywg.key and mywgpsk.key.
std::string key_file_text(const std::string& key);

// One word: allow_IP, then the half routes (route-all) or the additional routes.
std::string wireguard_allowed_ips(const std::string& allow_ip, int route_all,
                                  const std::vector<std::string>& routes);

// `sudo ip address add dev ToKavroWG {address}/24`
runner::Command wireguard_address_command(const std::string& client_address);

// `sudo wg set ToKavroWG private-key mywg.key peer ...`
runner::Command wireguard_peer_command(const WireGuardSettings& settings, const std::string& allowed_ips);

}  // namespace tamblix::tunnels
