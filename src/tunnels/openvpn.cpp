// The OpenVPN set-up: configuration and credentials files, the daemon, the
// wait for its device, and the additional routes.
#include <thread>

#include "shell/process_values.h"
#include "shell/runner.h"
#include "tunnels/openvpn_config.h"
#include "tunnels/tunnel_words.h"
#include "tunnels/profile_values.h"
#include "vpn_app.h"

namespace tamblix {
namespace {

// Checked write of an owner-only file, then its mode change.
runner::Failure write_owner_only(const std::string& file, const std::string& text) {
  if (auto failure = runner::checked_privileged_write(file, text)) return failure;
  return runner::checked_run(tunnels::chmod_600_command(file));
}

}  // namespace

// The combined list is not used by this set-up.
void VPNApp::connect_openvpn(const std::string& /*allow_IP_combined*/) {
  using namespace tunnels;
  runner::run_errors_discarded({"sudo", "pkill", "openvpn"});
  if (!is_text(profile.OPV_Ser_Enable, "1") || !is_text(profile.OPV_Enable, "1")) {
    log_message("OpenVPN is not available.", "red");
    return;
  }

  allow_IP = stored_allow_ip(profile.WG_CONFIG);
  auto settings = read_openvpn_settings(profile.OPV_CONFIG, profile.WG_CONFIG);
  if (settings.fault) {
    log_message(fault_message(*settings.fault), "red");
    return;
  }
  const OpenVpnSettings& s = *settings.value;
  const std::vector<std::string> routes = routes_copy();

  if (auto failure = write_owner_only("ToKavro.ovpn", openvpn_config_text(s, IS_DEFAULT_ROUTE, routes))) {
    log_message("Failed to write ToKavro.ovpn: " + *failure, "red");
    connected = false;
    return;
  }
  if (auto failure = write_owner_only("ToKavro.auth", openvpn_auth_text(s))) {
    log_message("Failed to write ToKavro.auth: " + *failure, "red");
    connected = false;
    return;
  }
  if (auto failure = runner::checked_run(openvpn_start_command())) {
    log_message("Failed to start OpenVPN: " + *failure, "red");
    connected = false;
    return;
  }
  log_message("OpenVPN started.", "green");

  // Probe first, so a device that is already there costs no pause.
  bool found = false;
  for (int probe = 1; probe <= kDeviceProbes && !found; ++probe) {
    found = runner::capturing_probe(openvpn_device_probe_command());
    if (!found) std::this_thread::sleep_for(device_probe_pause());
  }
  if (!found) {
    log_message("Cannot find device " + OVPN_DEV + " after waiting.", "red");
    return;
  }

  for (const auto& route : routes) {
    if (auto failure = runner::checked_run(route_add_command(route, OVPN_DEV))) {
      log_message("Failed to add route " + route + ": " + *failure, "red");
    } else {
      log_message(added_route_message(route), "green");
    }
  }
}

}  // namespace tamblix
