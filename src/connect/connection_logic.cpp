// The connection procedure: settings, login, profile, then one tunnel of the
// chosen kind or the first of Auto mode that comes up, judged by probing.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "connect/auto_order.h"
#include "connect/remote_subnet.h"
#include "profile/profile_service.h"
#include "shell/process_values.h"
#include "shell/runner.h"
#include "shell/startup.h"
#include "vpn_app.h"

namespace tamblix {
namespace {

// What one attempt carries from its start to its kind attempts.
struct Attempt {
  // The attempt borrows the app by reference and must not outlive it.
  VPNApp& app;
  ConnectionSettings settings;
  // Stays empty until the profile has been extracted; it is then passed to each connect call and
  // to the remote subnet line.
  std::string allow_IP_combined;
  // Stays Explicit unless run_auto_mode sets it to Auto; it chooses the subnet text and the IPsec
  // fallback line.
  ChoiceForm form = ChoiceForm::Explicit;
  long long priority = 0;  // Auto mode only, for the fallback line
};

// Called from catch blocks, so it must not throw itself (out of memory).
void log_unexpected(VPNApp& app, const char* what) noexcept {
  // The catch-all also swallows a failure while building or logging the message itself.
  try {
    app.log_message(std::string("Error! Unexpected failure: ") + what, "red");
  } catch (...) {
  }
}

// Runs one step that may throw; a failure is logged and the caller goes on
// as if the step had given up early.
template <class Step>
void guarded(VPNApp& app, Step&& step) {
  // Because a throwing connect call is only logged, the caller still probes for the interface, and
  // the probe alone decides success.
  try {
    step();
  } catch (const std::exception& error) {
    log_unexpected(app, error.what());
  } catch (...) {
    log_unexpected(app, "unknown error");
  }
}

// Up only when the status output holds both the IPsec device name and "ESTABLISHED" somewhere; the
// two need not be on the same line.
bool ipsec_established() {
  const std::string status = runner::text_capture({"sudo", "ipsec", "status"});
  return status.find(IPsec_DEV) != std::string::npos && status.find("ESTABLISHED") != std::string::npos;
}

// Logs success and the remote subnet, then sets connected, the one place here that sets it to
// true.
void report_up(Attempt& attempt, TunnelKind kind, const char* success_line) {
  VPNApp& app = attempt.app;
  app.log_message(success_line, "green");
  const std::string subnet =
      remote_subnet_text(kind, attempt.form, app.profile.WG_CONFIG, app.profile.IPsec_CONFIG,
                         attempt.settings.route_all == 1, app.routes_copy(), attempt.allow_IP_combined);
  app.log_message("==> Remote Subnet: " + subnet, "green");
  app.connected = true;
}

// Removes whatever the kind may have left behind. Errors are discarded because nothing may exist
// to remove, and only the OpenVPN branch logs a line.
void clean_up(VPNApp& app, TunnelKind kind) {
  switch (kind) {
    case TunnelKind::WireGuard:
      runner::run_errors_discarded({"sudo", "ip", "link", "del", "dev", WG_DEV});
      break;
    case TunnelKind::OpenVPN:
      runner::run_errors_discarded({"sudo", "pkill", "openvpn"});
      app.log_message("OpenVPN is disconnected.", "red");
      break;
    case TunnelKind::IPsec:
      runner::run_errors_discarded({"sudo", "ipsec", "stop"});
      break;
  }
}

bool try_wireguard(Attempt& attempt) {
  VPNApp& app = attempt.app;
  app.log_message("Trying to connect via WireGuard...", "blue");
  guarded(app, [&] { app.connect_wireguard(attempt.allow_IP_combined); });
  // Success is judged by the WireGuard device existing, not by the connect call.
  if (runner::silent_probe({"sudo", "ip", "a", "show", WG_DEV})) {
    report_up(attempt, TunnelKind::WireGuard, "==> WireGuard VPN connected !!");
    return true;
  }
  app.log_message("WireGuard VPN connection failed.", "red");
  clean_up(app, TunnelKind::WireGuard);
  return false;
}

bool try_openvpn(Attempt& attempt) {
  VPNApp& app = attempt.app;
  app.log_message("Trying to connect via OpenVPN...", "blue");
  guarded(app, [&] { app.connect_openvpn(attempt.allow_IP_combined); });
  // Gives openvpn three seconds to create its device before the probe.
  runner::wait_seconds(3);
  if (runner::silent_probe({"sudo", "ip", "a", "show", OVPN_DEV})) {
    report_up(attempt, TunnelKind::OpenVPN, "==> OpenVPN connected !!");
    return true;
  }
  app.log_message("OpenVPN connection failed.", "red");
  clean_up(app, TunnelKind::OpenVPN);
  return false;
}

bool try_ipsec(Attempt& attempt) {
  VPNApp& app = attempt.app;
  app.log_message("Trying to connect via IPsec (EAP)...", "blue");
  guarded(app, [&] { app.connect_IPsec_eap(attempt.allow_IP_combined); });
  // Waits two seconds before reading the IPsec status.
  runner::wait_seconds(2);
  if (ipsec_established()) {
    report_up(attempt, TunnelKind::IPsec, "==> IPsec (IKEv2 EAP) VPN connected !!");
    return true;
  }
  // When EAP fails, IKEv1/v2 is tried next without cleaning up in between; in Auto mode the line
  // repeats the kind's priority.
  if (attempt.form == ChoiceForm::Auto)
    app.log_message("EAP connection failed. Trying IPsec (IKEv1/v2) (Priority=" +
                        std::to_string(attempt.priority) + ")...",
                    "red");
  else
    app.log_message("EAP connection failed. Trying IPsec (IKEv1/v2)...", "red");
  guarded(app, [&] { app.connect_IPsec_ikev1v2(attempt.allow_IP_combined); });
  runner::wait_seconds(2);
  if (ipsec_established()) {
    report_up(attempt, TunnelKind::IPsec, "==> IPsec (IKEv1/v2) VPN connected !!");
    return true;
  }
  app.log_message("IPsec (IKEv1/v2) connection failed.", "red");
  clean_up(app, TunnelKind::IPsec);
  return false;
}

// One kind attempt. Anything unexpected ends it as a failure that leaves
// nothing of its kind behind.
bool try_kind(Attempt& attempt, TunnelKind kind) {
  // Every kind returns inside the switch, so the code after the try blocks runs only after an
  // exception; the clean-up there is guarded because it may throw too.
  try {
    switch (kind) {
      case TunnelKind::WireGuard: return try_wireguard(attempt);
      case TunnelKind::OpenVPN: return try_openvpn(attempt);
      case TunnelKind::IPsec: return try_ipsec(attempt);
    }
  } catch (const std::exception& error) {
    log_unexpected(attempt.app, error.what());
  } catch (...) {
    log_unexpected(attempt.app, "unknown error");
  }
  guarded(attempt.app, [&] { clean_up(attempt.app, kind); });
  return false;
}

// Any name other than the two checked maps to IPsec; auto_order yields only the three known names.
TunnelKind kind_named(const std::string& kind) {
  if (kind == "WireGuard") return TunnelKind::WireGuard;
  if (kind == "OpenVPN") return TunnelKind::OpenVPN;
  return TunnelKind::IPsec;
}

bool run_auto_mode(Attempt& attempt) {
  VPNApp& app = attempt.app;
  app.log_message("Auto Mode: Parsing connection priority...", "blue");
  const long long wg = safe_get_priority(app.profile.WG_CONFIG, "WireGuard");
  const long long ipsec = safe_get_priority(app.profile.IPsec_CONFIG, "IPsec");
  const long long ovpn = safe_get_priority(app.profile.OPV_CONFIG, "OpenVPN");
  app.log_message("Got Priority => WG:" + std::to_string(wg) + ", IPsec:" + std::to_string(ipsec) +
                      ", OpenVPN:" + std::to_string(ovpn),
                  "blue");
  attempt.form = ChoiceForm::Auto;
  // Highest priority first. A priority of 0 is skipped with a log line, and negative priorities
  // are tried last.
  for (const KindPriority& entry : auto_order(wg, ipsec, ovpn)) {
    const std::string priority = std::to_string(entry.priority);
    if (entry.priority == 0) {
      app.log_message("Skip " + entry.kind + ", priority=0", "blue");
      continue;
    }
    const TunnelKind kind = kind_named(entry.kind);
    // IPsec is announced as EAP because EAP is its first try.
    const std::string label = kind == TunnelKind::IPsec ? "IPsec (EAP)" : entry.kind;
    app.log_message("Attempting " + label + " (Priority=" + priority + ")...", "blue");
    // Kept for the IKEv1/v2 fallback line in try_ipsec.
    attempt.priority = entry.priority;
    if (try_kind(attempt, kind)) return true;
  }
  app.log_message("No VPN connection could be established.", "red");
  return false;
}

// The whole attempt; true when a tunnel came up.
bool run_attempt(VPNApp& app) {
  // The settings are read once, so later edits in the window do not affect this attempt.
  Attempt attempt{app, app.gather_settings(), {}, ChoiceForm::Explicit, 0};
  const ConnectionSettings& settings = attempt.settings;
  // Sets the process-wide preferred type and default-route flag from this attempt's settings.
  PREFER_TYPE = settings.vpn_type;
  IS_DEFAULT_ROUTE = settings.route_all == 1 ? 1 : 0;

  app.log_message("Starting New VPN Connection...", "blue");
  if (settings.server.empty() || settings.username.empty()) {
    app.log_message("Missing parameters.", "red");
    return false;
  }

  const ServiceTarget target{settings.server, settings.port, settings.verify_cert};
  std::string secret = settings.password;
  // With no password, only an e-mail user name can log in, through a one-time code; any other user
  // name is refused.
  if (secret.empty()) {
    if (!is_email_address(settings.username)) {
      OTP_LOGIN = 0;
      app.log_message("Password is required.", "red");
      return false;
    }
    if (!request_login_code(target, settings.username, app.log)) return false;
    app.log_message("Sent 6-digit login code to: " + settings.username, "green");
    // No value means the user cancelled, either by ending input or by entering an empty line.
    std::optional<std::string> code = app.prompt_otp();
    if (!code) {
      app.log_message("OTP entry canceled.", "red");
      return false;
    }
    secret = *code;
    // The login below picks code login or password login from this flag.
    OTP_LOGIN = 1;
  } else {
    OTP_LOGIN = 0;
  }

  app.log_message("Start Auto VPN ... Authentication...", "blue");
  const bool admitted = OTP_LOGIN == 1
                            ? login_with_code(target, secret, app.profile, app.log)
                            : login_with_password(target, settings.username, secret, app.profile, app.log);
  if (!admitted) return false;

  extract_vpn_configs(app.profile, settings.username, app.log);
  // A profile whose teleworker flag is the text "0" ends the attempt before any tunnel is tried.
  if (is_text(app.profile.Teleworker_VPN_Enabled, "0")) {
    app.log_message("Teleworker VPN for " + settings.username + " is Disabled.", "red");
    return false;
  }

  // Combines the WireGuard entry's allowed IP with allow_IP, the default-route flag and the extra
  // routes; each kind attempt uses the result.
  attempt.allow_IP_combined = combined_allowed_ips(allow_ip_for_attempt(app.profile.WG_CONFIG, allow_IP),
                                                   IS_DEFAULT_ROUTE == 1, app.routes_copy());

  // Any other type, Auto included, goes to Auto mode.
  if (PREFER_TYPE == "WireGuard" || PREFER_TYPE == "OpenVPN" || PREFER_TYPE == "IPsec") {
    return try_kind(attempt, kind_named(PREFER_TYPE));
  }
  return run_auto_mode(attempt);
}

}  // namespace

// Window settings take precedence; otherwise the values come from the command line, with
// certificate verification always on.
ConnectionSettings VPNApp::gather_settings() {
  if (window_settings) return window_settings();
  ConnectionSettings settings;
  settings.server = args.VServerPort.value_or("");
  settings.port = port;
  settings.username = args.username.value_or("");
  settings.password = args.password.value_or("");
  settings.vpn_type = args.PREFER_TYPE;
  settings.route_all = args.IS_DEFAULT_ROUTE ? 1 : 0;
  settings.verify_cert = true;
  return settings;
}

std::optional<std::string> VPNApp::prompt_otp() {
  if (window_prompt_otp) return window_prompt_otp();
  std::cout << "Enter the 6-digit OTP sent to your email: " << std::flush;
  std::string line;
  if (!std::getline(std::cin, line)) {
    // End of input: nothing typed, so the user gave up; end the prompt's line
    // so what follows does not run on after it.
    std::cout << '\n' << std::flush;
    return std::nullopt;
  }
  // An empty line counts as a cancel, just like end of input.
  if (line.empty()) return std::nullopt;
  return line;
}

void VPNApp::vpn_connection_logic() {
  bool up = false;
  try {
    up = run_attempt(*this);
  } catch (const std::exception& error) {
    log_unexpected(*this, error.what());
  } catch (...) {
    log_unexpected(*this, "unknown error");
  }
  // report_up set it at the moment of success; every other end leaves it false.
  if (!up) connected = false;
}

}  // namespace tamblix
