// What the IPsec set-ups write and run, as plain values.
#pragma once

#include <optional>
#include <string>

#include "shell/runner.h"
#include "tunnels/profile_values.h"

namespace tamblix::tunnels {

// rightsubnet: the subnet with the prefix length of its mask, else the
// combined allowed-IP list; "0.0.0.0/0" with route-all. A mask that is not
// a dotted mask is an invalid IPS_RightMask.
Checked<std::string> right_subnet_text(const std::optional<std::string>& subnet,
                                       const std::optional<std::string>& mask,
                                       const std::string& allow_IP_combined, int route_all);

struct IpsecEapPlan {
  std::string ssl_host;                  // IPS_SSLHost
  std::optional<std::string> san;        // IPS_EAP_SAN when it replaces the host
  std::string config_text;               // ToKavro.conf
  std::string secret_entry;              // appended to /etc/ipsec.secrets
  std::optional<std::string> root_ca;    // IPS_RootCA when not empty
};

struct IpsecPskPlan {
  std::string config_text;
  std::string secret_entry;
};

// The "IPsec" object offers the pre-shared-key variant: IPS_Type is an
// array holding the text "IKEv1/v2".
bool offers_ikev1v2(const Json& ipsec_config);

Checked<IpsecEapPlan> plan_ipsec_eap(const Json& ipsec_config, const std::string& allow_IP_combined,
                                     int route_all);
Checked<IpsecPskPlan> plan_ipsec_psk(const Json& ipsec_config, const std::string& allow_IP_combined,
                                     int route_all);

// The two configuration texts and secret entries, from checked values.
std::string ipsec_eap_config_text(const std::string& user, const std::string& host,
                                  const std::string& right_subnet);
std::string ipsec_psk_config_text(const std::string& host, const std::string& right_subnet);
std::string ipsec_secret_entry(const std::string& id, const char* kind, const std::string& secret);

// "Subject alternative name {san} is different from Tamblix server {host}, connect to {san}"
std::string san_message(const std::string& san, const std::string& ssl_host);

runner::Command ipsec_stop_command();
runner::Command ipsec_start_command();
runner::Command root_ca_copy_command();

}  // namespace tamblix::tunnels
