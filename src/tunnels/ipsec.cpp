// The two IPsec set-ups: EAP with the router's root certificate, and the
// pre-shared key. Both drive strongSwan's ipsec starter.
#include "shell/process_values.h"
#include "shell/runner.h"
#include "tunnels/ipsec_config.h"
#include "tunnels/tunnel_words.h"
#include "vpn_app.h"

namespace tamblix {
namespace {

// Both the server switch and the profile switch must hold the text "1", or both IPsec set-ups stop
// before reading any configuration.
bool ipsec_enabled(const Profile& profile) {
  return is_text(profile.IPsec_Ser_Enable, "1") && is_text(profile.IPsec_Enable, "1");
}

// Unchecked write, then the mode change; false (and logged) when the write
// was refused, and the set-up must stop before anything uses the file.
bool write_owner_only(VPNApp& app, const std::string& file, const std::string& text) {
  // On refusal nothing was run, so no chmod follows and the caller returns before ipsec is started
  // with a file it did not write.
  if (!runner::privileged_write(file, text)) {
    app.log_message(tunnels::refused_write_message(file), "red");
    return false;
  }
  runner::plain_run(tunnels::chmod_600_command(file));
  return true;
}

}  // namespace

void VPNApp::connect_IPsec_eap(const std::string& allow_IP_combined) {
  using namespace tunnels;
  // Any running starter is stopped first with errors ignored, so a check that fails below leaves
  // IPsec stopped rather than on the earlier configuration.
  runner::run_errors_discarded(ipsec_stop_command());
  if (!ipsec_enabled(profile)) {
    log_message("IPsec VPN is not available.", "red");
    return;
  }

  // All profile fields are checked before any file is written, so a fault stops the set-up with
  // nothing on disk changed.
  auto planned = plan_ipsec_eap(profile.IPsec_CONFIG, allow_IP_combined, IS_DEFAULT_ROUTE);
  if (planned.fault) {
    log_message(fault_message(*planned.fault), "red");
    return;
  }
  const IpsecEapPlan& plan = *planned.value;
  if (plan.san) log_message(san_message(*plan.san, plan.ssl_host), "blue");

  // A failed copy is logged but does not stop the set-up: the configuration is still written and
  // the starter run.
  if (plan.root_ca) {
    if (!write_owner_only(*this, "./ToKavro.pem", *plan.root_ca + "\n")) return;
    if (auto failure = runner::checked_run(root_ca_copy_command(), runner::CheckedBase::OutputsDiscarded)) {
      log_message("Error copying Root CA: " + *failure, "red");
    } else {
      log_message("Copied Root CA to /etc/ipsec.d/cacerts/ToKavro.pem", "green");
    }
  }

  if (!write_owner_only(*this, "./ToKavro.conf", plan.config_text)) return;
  // The entry is added after the file's existing lines rather than replacing them.
  runner::privileged_append("/etc/ipsec.secrets", plan.secret_entry);
  runner::plain_run(ipsec_start_command());

  // Routes are added only after the starter has been run, each on the device named by IPsec_DEV.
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
  // The pre-shared-key variant also needs IPS_Type to list "IKEv1/v2"; the EAP set-up makes no
  // such check.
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

  if (!write_owner_only(*this, "./ToKavro.conf", plan.config_text)) return;
  runner::privileged_append("/etc/ipsec.secrets", plan.secret_entry);
  runner::plain_run(ipsec_start_command());

  for (const auto& route : routes_copy()) {
    runner::plain_run(route_add_command(route, IPsec_DEV));
    log_message(added_route_message(route), "green");
  }
}

}  // namespace tamblix
