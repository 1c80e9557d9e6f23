/*
 * Turns the entry's "WireGuard" object into checked settings, then builds from them the key-file
 * text and the ip and wg command words that the set-up runs. read_wireguard_settings has to
 * succeed before anything else is used. Its settings, together with the word from
 * wireguard_allowed_ips, feed wireguard_peer_command. That command names mywg.key and mywgpsk.key,
 * which the set-up writes with key_file_text before it runs the command.
 */
#include "tunnels/wireguard_plan.h"

#include "shell/process_values.h"

namespace tamblix::tunnels {

Checked<WireGuardSettings> read_wireguard_settings(const Json& wg_config) {
  const Json* fields = kind_fields(wg_config, "WireGuard");
  // The fault names the kind key itself, so a missing object is reported as "Error! Missing
  // profile field WireGuard."
  if (fields == nullptr) return Checked<WireGuardSettings>::fail({FieldFault::Kind::Missing, "WireGuard"});

  // FieldReader keeps only the first fault and the reads go on after it, so this object is
  // returned only when every required field passed.
  FieldReader read(fields);
  WireGuardSettings s;
  s.client_address = read.required_line("WG_Client_IPaddr");
  s.private_key = read.required_line("WG_Client_Privatekey");
  s.server_public_key = read.required_line("WG_Server_Publickey");
  // A preshared key that is absent, null, empty or the text "null" leaves preshared_key unset, and
  // the peer command then has no preshared-key words. A key that is set still has to fit one line.
  if (auto psk = field_text(fields, "WG_Presharedkey"); is_set(psk)) {
    s.preshared_key = read.optional_line("WG_Presharedkey");
  }
  s.allow_ip = read.required_line("WG_Allow_IP");
  s.host = read.required_line("WG_SSLHost");
  s.port = read.required_line("WG_Port");
  if (auto keepalive = field_text(fields, "WG_PersistentKeepalive"); is_set(keepalive)) {
    s.keepalive = read.optional_line("WG_PersistentKeepalive");
  }

  if (read.fault()) return Checked<WireGuardSettings>::fail(*read.fault());
  return Checked<WireGuardSettings>::ok(std::move(s));
}

// The key is followed by one line feed, so the file ends with a newline.
std::string key_file_text(const std::string& key) { return key + "\n"; }

std::string wireguard_allowed_ips(const std::string& allow_ip, int route_all,
                                  const std::vector<std::string>& routes) {
  if (route_all == 1) return allow_ip + ",0.0.0.0/1,128.0.0.0/1";
  if (!routes.empty()) return allow_ip + "," + join_commas(routes);
  return allow_ip;
}

runner::Command wireguard_address_command(const std::string& client_address) {
  return {"sudo", "ip", "address", "add", "dev", WG_DEV, client_address + "/24"};
}

runner::Command wireguard_peer_command(const WireGuardSettings& settings, const std::string& allowed_ips) {
  // Keys go in as file names only. The word order is private-key, peer, then an optional
  // preshared-key, then allowed-ips and the endpoint "host:port" (for example
  // "vpn.example.net:51820"), and last an optional persistent-keepalive.
  runner::Command words{"sudo", "wg", "set", WG_DEV, "private-key", "mywg.key", "peer", settings.server_public_key};
  if (settings.preshared_key) {
    words.push_back("preshared-key");
    words.push_back("mywgpsk.key");
  }
  words.insert(words.end(), {"allowed-ips", allowed_ips, "endpoint", settings.host + ":" + settings.port});
  if (settings.keepalive) {
    words.push_back("persistent-keepalive");
    words.push_back(*settings.keepalive);
  }
  return words;
}

}  // namespace tamblix::tunnels
