/*
 * Turns the "IPsec" object of a profile into the text of ToKavro.conf, the line for
 * /etc/ipsec.secrets and the starter commands, without running anything. Each plan reads its
 * fields through a FieldReader, which keeps only the first fault, then works out the rightsubnet
 * and wraps the variant's own lines in the shared opening and closing lines. Any fault returns a
 * Checked failure naming the field, so callers write nothing. The start command points at
 * ./ToKavro.conf, the same name the callers write.
 */
#include "tunnels/ipsec_config.h"

#include "shell/process_values.h"
#include "tunnels/mask_prefix.h"

namespace tamblix::tunnels {
namespace {

bool not_empty(const std::optional<std::string>& value) { return value && !value->empty(); }

// Shared head of both configurations: global defaults under conn %default, then the opening of
// conn ToKavroIPsec, which each variant continues with its own left and right lines.
const char* const kCommonLines =
    "config setup\n"
    "conn %default\n"
    "    ikelifetime=6m\n"
    "    keylife=3m\n"
    "    reauth=no\n"
    "    rekey=yes\n"
    "    rekeymargin=1m\n"
    "    keyingtries=1\n"
    "    authby=secret\n"
    "    keyexchange=ikev2\n"
    "    ike=aes256-sha1-modp2048\n"
    "    esp=aes256-sha256\n"
    "    mobike=no\n"
    "\n"
    "conn ToKavroIPsec\n"
    "    keyexchange=ikev2\n";

// Shared tail of the ToKavroIPsec connection, appended after the variant's own lines.
const char* const kClosingLines =
    "    ikelifetime=1h\n"
    "    lifetime=8h\n"
    "    dpdaction=restart\n"
    "    dpddelay=30s\n"
    "    dpdtimeout=120s\n"
    "    auto=start\n";

}  // namespace

Checked<std::string> right_subnet_text(const std::optional<std::string>& subnet,
                                       const std::optional<std::string>& mask,
                                       const std::string& allow_IP_combined, int route_all) {
  // Route-all wins outright, so neither the subnet fields nor the combined list are checked in
  // that case.
  if (route_all == 1) return Checked<std::string>::ok("0.0.0.0/0");
  if (not_empty(subnet) && not_empty(mask)) {
    if (!fits_one_line(*subnet)) return Checked<std::string>::fail({FieldFault::Kind::Invalid, "IPS_RightSubnet"});
    auto prefix = mask_prefix_length(*mask);
    if (!prefix) return Checked<std::string>::fail({FieldFault::Kind::Invalid, "IPS_RightMask"});
    return Checked<std::string>::ok(*subnet + "/" + std::to_string(*prefix));
  }
  // The combined list starts with WG_Allow_IP, the only profile value in it.
  if (!fits_one_line(allow_IP_combined)) return Checked<std::string>::fail({FieldFault::Kind::Invalid, "WG_Allow_IP"});
  // The combined list goes into rightsubnet unchanged, commas and all.
  return Checked<std::string>::ok(allow_IP_combined);
}

bool offers_ikev1v2(const Json& ipsec_config) {
  const Json* fields = kind_fields(ipsec_config, "IPsec");
  if (fields == nullptr) return false;
  auto types = fields->find("IPS_Type");
  if (types == fields->end() || !types->is_array()) return false;
  // Array entries that are not strings are skipped rather than treated as a fault.
  for (const auto& type : *types) {
    if (type.is_string() && type.get<std::string>() == "IKEv1/v2") return true;
  }
  return false;
}

std::string ipsec_eap_config_text(const std::string& user, const std::string& host,
                                  const std::string& right_subnet) {
  std::string text = kCommonLines;
  text += "    leftauth=eap\n";
  text += "    eap_identity=" + user + "\n";
  text += "    left=%defaultroute\n";
  text += "    leftsourceip=%config\n";
  text += "    right=" + host + "\n";
  text += "    rightsubnet=" + right_subnet + "\n";
  text += "    rightauth=pubkey\n";
  text += kClosingLines;
  return text;
}

std::string ipsec_psk_config_text(const std::string& host, const std::string& right_subnet) {
  std::string text = kCommonLines;
  text += "    left=%defaultroute\n";
  text += "    leftsourceip=%config\n";
  text += "    leftauth=psk\n";
  text += "    right=" + host + "\n";
  text += "    rightsubnet=" + right_subnet + "\n";
  text += "    rightauth=psk\n";
  text += kClosingLines;
  return text;
}

std::string ipsec_secret_entry(const std::string& id, const char* kind, const std::string& secret) {
  // Example: id "host", kind "PSK", secret "abc" gives host : PSK "abc" # ToKavroIPsecKey_PSK
  // followed by a blank line. Both callers read the secret under the quote rule, so it holds no
  // double quote.
  return id + " : " + kind + " \"" + secret + "\" # ToKavroIPsecKey_PSK\n\n";
}

std::string san_message(const std::string& san, const std::string& ssl_host) {
  return "Subject alternative name " + san + " is different from Tamblix server " + ssl_host + ", connect to " + san;
}

Checked<IpsecEapPlan> plan_ipsec_eap(const Json& ipsec_config, const std::string& allow_IP_combined,
                                     int route_all) {
  const Json* fields = kind_fields(ipsec_config, "IPsec");
  if (fields == nullptr) return Checked<IpsecEapPlan>::fail({FieldFault::Kind::Missing, "IPsec"});

  FieldReader read(fields);
  IpsecEapPlan plan;
  // Each read keeps at most the first fault and returns empty text on failure, so every field is
  // read before the single fault check below.
  plan.ssl_host = read.required_line("IPS_SSLHost");
  // The user name becomes the secrets-file identifier, so it must be non-empty with no blanks,
  // quotes or #.
  std::string user = read.required_secret_id("IPS_User");
  std::string password = read.required_quoted("IPS_Password");
  // Subnet and mask are read without a rule here; right_subnet_text checks whichever of them it
  // uses.
  auto subnet = field_text(fields, "IPS_RightSubnet");
  auto mask = field_text(fields, "IPS_RightMask");
  auto san = read.optional_line("IPS_EAP_SAN");
  if (read.fault()) return Checked<IpsecEapPlan>::fail(*read.fault());

  std::string host = plan.ssl_host;
  // The SAN replaces the host only when it is non-empty and differs from IPS_SSLHost; the plan
  // then keeps it for the notice the caller logs.
  if (not_empty(san) && *san != plan.ssl_host) {
    plan.san = san;
    host = *san;
  }
  auto right_subnet = right_subnet_text(subnet, mask, allow_IP_combined, route_all);
  if (right_subnet.fault) return Checked<IpsecEapPlan>::fail(*right_subnet.fault);

  plan.config_text = ipsec_eap_config_text(user, host, *right_subnet.value);
  plan.secret_entry = ipsec_secret_entry(user, "EAP", password);
  // An empty root certificate counts as absent, so the caller writes and copies no .pem.
  if (auto root_ca = field_text(fields, "IPS_RootCA"); not_empty(root_ca)) plan.root_ca = root_ca;
  return Checked<IpsecEapPlan>::ok(std::move(plan));
}

Checked<IpsecPskPlan> plan_ipsec_psk(const Json& ipsec_config, const std::string& allow_IP_combined,
                                     int route_all) {
  const Json* fields = kind_fields(ipsec_config, "IPsec");
  if (fields == nullptr) return Checked<IpsecPskPlan>::fail({FieldFault::Kind::Missing, "IPsec"});

  FieldReader read(fields);
  // Here the host is both the right= value and the secrets identifier, so it takes the stricter
  // identifier rule.
  std::string host = read.required_secret_id("IPS_SSLHost");
  // A missing or JSON-null IPS_PSK gives an empty key instead of a fault.
  std::string psk = read.defaulted_quoted("IPS_PSK");
  if (read.fault()) return Checked<IpsecPskPlan>::fail(*read.fault());

  auto right_subnet = right_subnet_text(field_text(fields, "IPS_RightSubnet"), field_text(fields, "IPS_RightMask"),
                                        allow_IP_combined, route_all);
  if (right_subnet.fault) return Checked<IpsecPskPlan>::fail(*right_subnet.fault);

  IpsecPskPlan plan;
  plan.config_text = ipsec_psk_config_text(host, *right_subnet.value);
  plan.secret_entry = ipsec_secret_entry(host, "PSK", psk);
  return Checked<IpsecPskPlan>::ok(std::move(plan));
}

runner::Command ipsec_stop_command() { return {"sudo", "ipsec", "stop"}; }
runner::Command ipsec_start_command() { return {"sudo", "ipsec", "start", "--conf", "./ToKavro.conf"}; }
runner::Command root_ca_copy_command() {
  return {"sudo", "cp", "./ToKavro.pem", "/etc/ipsec.d/cacerts/ToKavro.pem"};
}

}  // namespace tamblix::tunnels
