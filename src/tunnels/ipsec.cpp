// The two IPsec set-ups: EAP with the router's root certificate, and the
// pre-shared key. Both drive strongSwan's ipsec starter.
#include "shell/process_values.h"
#include "shell/runner.h"
#include "tunnels/ipsec_config.h"
#include "tunnels/tunnel_words.h"
#include "vpn_app.h"

namespace tamblix {
namespace {

bool ipsec_enabled(const Profile& profile) {
  return is_text(profile.IPsec_Ser_Enable, "1") && is_text(profile.IPsec_Enable, "1");
}

}  // namespace

void VPNApp::connect_IPsec_eap(const std::string& allow_IP_combined) {
  using namespace tunnels;
  runner::run_errors_discarded(ipsec_stop_command());
  if (!ipsec_enabled(profile)) {
    log_message("IPsec VPN is not available.", "red");
    return;
  }

  auto planned = plan_ipsec_eap(profile.IPsec_CONFIG, allow_IP_combined, IS_DEFAULT_ROUTE);
  if (planned.fault) {
    log_message(fault_message(*planned.fault), "red");
    return;
  }
  const IpsecEapPlan& plan = *planned.value;
  if (plan.san) log_message(san_message(*plan.san, plan.ssl_host), "blue");

  if (plan.root_ca) {
    runner::privileged_write("./ToKavro.pem", *plan.root_ca + "\n");
    runner::plain_run(chmod_600_command("./ToKavro.pem"));
    if (auto failure = runner::checked_run(root_ca_copy_command(), runner::CheckedBase::OutputsDiscarded)) {
      log_message("Error copying Root CA: " + *failure, "red");
    } else {
      log_message("Copied Root CA to /etc/ipsec.d/cacerts/ToKavro.pem", "green");
    }
  }

  runner::privileged_write("./ToKavro.conf", plan.config_text);
  runner::plain_run(chmod_600_command("./ToKavro.conf"));
  runner::privileged_append("/etc/ipsec.secrets", plan.secret_entry);
  runner::plain_run(ipsec_start_command());

  for (const auto& route : routes_copy()) {
    runner::plain_run(route_add_command(route, IPsec_DEV));
    log_message(added_route_message(route), "green");
  }
}

void VPNApp::connect_IPsec_ikev1v2(const std::string& allow_IP_combined) {
  using namespace tunnels;
  runner::run_errors_discarded(ipsec_stop_command());
  if (!ipsec_enabled(profile)) {
    log_message("IPsec VPN is not available.", "red");
    return;
  }
  if (!offers_ikev1v2(profile.IPsec_CONFIG)) {
    log_message("IPsec IKEv1/v2 is NOT available (IPsec_Type mismatch).", "red");
    return;
  }

  auto planned = plan_ipsec_psk(profile.IPsec_CONFIG, allow_IP_combined, IS_DEFAULT_ROUTE);
  if (planned.fault) {
    log_message(fault_message(*planned.fault), "red");
    return;
  }
  const IpsecPskPlan& plan = *planned.value;

  runner::privileged_write("./ToKavro.conf", plan.config_text);
  runner::plain_run(chmod_600_command("./ToKavro.conf"));
  runner::privileged_append("/etc/ipsec.secrets", plan.secret_entry);
  runner::plain_run(ipsec_start_command());

  for (const auto& route : routes_copy()) {
    runner::plain_run(route_add_command(route, IPsec_DEV));
    log_message(added_route_message(route), "green");
  }
}

}  // namespace tamblix
