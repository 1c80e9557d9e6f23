// The window half of VPNApp. Each operation hands over to the main window;
// without one (the command-line run) there is nothing to do.
#include "gui/main_window.h"
#include "shell/process_values.h"
#include "shell/runner.h"

namespace tamblix {

// Each forwarder here does nothing without a window, so the command-line run, which has none,
// falls through.
void VPNApp::on_username_change_schedule() {
  if (window) window->on_username_change_schedule();
}

void VPNApp::on_username_change() {
  if (window) window->on_username_change();
}

void VPNApp::route_all_changed() {
  if (window) window->route_all_changed();
}

void VPNApp::toggle_connection() {
  if (window) window->toggle_connection();
}

void VPNApp::connect_worker() {
  if (window) window->connect_worker();
}

void VPNApp::update_btn() {
  if (window) window->update_btn();
}

void VPNApp::ask() {
  if (window) window->ask();
}

void VPNApp::open_more_route_window() {
  if (window) window->open_more_route_window();
}

// Works without a window: each of the three kinds is checked on its own, so several active at once
// are all torn down, and a message is logged only for a kind that was actually disconnected.
void VPNApp::disconnect_vpn() {
  using runner::Command;
  if (runner::capturing_probe(Command{"sudo", "ip", "a", "show", "dev", WG_DEV})) {
    runner::run_errors_discarded(Command{"sudo", "ip", "link", "del", "dev", WG_DEV});
    log_message("WireGuard VPN is disconnected.", "green");
  }
  if (runner::capturing_probe(Command{"sudo", "ip", "a", "show", "dev", OVPN_DEV})) {
    // OpenVPN is stopped by ending every openvpn process, not by deleting its device.
    runner::run_errors_discarded(Command{"sudo", "pkill", "openvpn"});
    log_message("OpenVPN is disconnected.", "green");
  }
  // Without the ipsec tool, no status is asked for.
  if (runner::path_lookup("ipsec")) {
    if (gui::ipsec_status_names_connection(runner::text_capture(Command{"sudo", "ipsec", "status"}))) {
      runner::run_errors_discarded(Command{"sudo", "ipsec", "stop"});
      log_message("IPsec VPN is disconnected.", "green");
    }
  }
}

}  // namespace tamblix
