// The WireGuard set-up: key files, the interface, its peer and its routes.
#include "shell/process_values.h"
#include "shell/runner.h"
#include "tunnels/tunnel_words.h"
#include "tunnels/wireguard_plan.h"
#include "vpn_app.h"

namespace tamblix {

// The combined list is not used: the allowed IPs come from the entry itself.
void VPNApp::connect_wireguard(const std::string& /*allow_IP_combined*/) {
  using namespace tunnels;
  runner::run_errors_discarded({"sudo", "ip", "link", "del", "dev", WG_DEV});
  if (!is_text(profile.WG_Ser_Enable, "1") || !is_text(profile.WG_Enable, "1")) return;

  allow_IP = stored_allow_ip(profile.WG_CONFIG);
  auto settings = read_wireguard_settings(profile.WG_CONFIG);
  if (settings.fault) {
    log_message(fault_message(*settings.fault), "red");
    return;
  }
  const WireGuardSettings& s = *settings.value;

  // The keys reach wg only through these files, never as command words. A
  // refused file ends the set-up: wg would read whatever was planted there.
  auto write_key = [&](const char* file, const std::string& key) {
    if (!runner::privileged_write(file, key_file_text(key))) {
      log_message(refused_write_message(file), "red");
      return false;
    }
    runner::plain_run(chmod_600_command(file));
    return true;
  };
  if (!write_key("mywg.key", s.private_key)) return;
  if (s.preshared_key && !write_key("mywgpsk.key", *s.preshared_key)) return;

  runner::plain_run({"sudo", "ip", "link", "add", "dev", WG_DEV, "type", "wireguard"});
  runner::plain_run(wireguard_address_command(s.client_address));

  const std::vector<std::string> routes = routes_copy();
  runner::plain_run(wireguard_peer_command(s, wireguard_allowed_ips(allow_IP, IS_DEFAULT_ROUTE, routes)));
  runner::plain_run({"sudo", "ip", "link", "set", "up", "dev", WG_DEV});

  if (IS_DEFAULT_ROUTE == 1) {
    runner::plain_run(route_add_command("0.0.0.0/1", WG_DEV));
    runner::plain_run(route_add_command("128.0.0.0/1", WG_DEV));
    return;
  }
  for (const auto& route : routes) {
    runner::plain_run(route_add_command(route, WG_DEV));
    log_message(added_route_message(route), "green");
  }
}

}  // namespace tamblix
