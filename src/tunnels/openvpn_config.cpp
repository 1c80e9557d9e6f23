/*
 * Builds the text of ToKavro.ovpn and ToKavro.auth and the OpenVPN commands from a profile,
 * without running anything. read_openvpn_settings collects and checks the fields into
 * OpenVpnSettings, and the text builders only join those checked values. A process-wide pause
 * setting tells the caller how long to wait between device probes.
 */
#include "tunnels/openvpn_config.h"

#include <atomic>

#include "shell/process_values.h"

namespace tamblix::tunnels {
namespace {

// Atomic, so setting and reading the pause from different threads do not race.
std::atomic<long long> probe_pause_ms{1000};

}  // namespace

void set_device_probe_pause(std::chrono::milliseconds pause) { probe_pause_ms = pause.count(); }
std::chrono::milliseconds device_probe_pause() { return std::chrono::milliseconds(probe_pause_ms.load()); }

Checked<OpenVpnSettings> read_openvpn_settings(const Json& opv_config, const Json& wg_config) {
  const Json* fields = kind_fields(opv_config, "OpenVPN");
  if (fields == nullptr) return Checked<OpenVpnSettings>::fail({FieldFault::Kind::Missing, "OpenVPN"});

  FieldReader read(fields);
  OpenVpnSettings s;
  // Any set value of OPV_Proto_UDP, not only "1", picks UDP and the port from OPV_UDP; an empty,
  // missing or "null" value picks TCP and OPV_TCP.
  bool udp = is_set(field_text(fields, "OPV_Proto_UDP"));
  s.protocol = udp ? "udp" : "tcp";
  s.port = read.required_line(udp ? "OPV_UDP" : "OPV_TCP");
  s.host = read.required_line("OPV_SSLHost");
  s.hash = read.required_line("OPV_Hash");
  s.cipher = read.required_line("OPV_Cipher");
  s.user = read.required_line("OPV_User");
  s.password = read.required_line("OPV_Password");
  // The CA block is there for any non-empty text, "null" included; the
  // other two only when set.
  if (auto ca = field_text(fields, "OPV_CA"); ca && !ca->empty()) s.ca = read.optional_block("OPV_CA");
  if (is_set(field_text(fields, "OPV_CERT"))) s.cert = read.optional_block("OPV_CERT");
  if (is_set(field_text(fields, "OPV_KEY"))) s.key = read.optional_block("OPV_KEY");

  // A missing WireGuard object gives a reader over null fields, so WG_Allow_IP reads as absent and
  // allow_ip stays empty without a fault.
  FieldReader read_wg(kind_fields(wg_config, "WireGuard"));
  s.allow_ip = read_wg.optional_line("WG_Allow_IP").value_or("");

  // When both readers hold a fault, the OpenVPN one is reported.
  if (read.fault()) return Checked<OpenVpnSettings>::fail(*read.fault());
  if (read_wg.fault()) return Checked<OpenVpnSettings>::fail(*read_wg.fault());
  return Checked<OpenVpnSettings>::ok(std::move(s));
}

std::string openvpn_config_text(const OpenVpnSettings& s, int route_all, const std::vector<std::string>& routes) {
  std::string text = "\n";
  text += "    client\n";
  text += "    dev-type tun\n";
  text += "    dev " + OVPN_DEV + "\n";
  text += "    proto " + s.protocol + "\n";
  text += "    remote " + s.host + " " + s.port + "\n";
  text += "    ping 10\n";
  text += "    ping-exit 20\n";
  text += "    auth " + s.hash + "\n";
  text += "    cipher " + s.cipher + "\n";
  text += "    data-ciphers " + s.cipher + "\n";
  text += "    data-ciphers-fallback " + s.cipher + "\n";
  text += "    resolv-retry infinite\n";
  text += "    nobind\n";
  // Without route-all, a line of four spaces is written in its place.
  text += route_all == 1 ? "    redirect-gateway def1\n" : "    \n";

  if (routes.empty()) {
    text += "    \n";
  } else {
    // Only the first route line is indented: routes "A" and "B" give "    route A", then "route
    // B", then a blank line.
    for (std::size_t i = 0; i < routes.size(); ++i) text += (i == 0 ? "    route " : "route ") + routes[i] + "\n";
    text += "\n";
  }

  text += "    auth-user-pass\n";

  struct Block {
    const std::optional<std::string>& value;
    const char* name;
  };
  bool first = true;
  // Blocks go in the order ca, cert, key, each skipped when absent. Only the first one written is
  // indented, and when there are none a four-space line ends the file.
  for (const Block& block : {Block{s.ca, "ca"}, Block{s.cert, "cert"}, Block{s.key, "key"}}) {
    if (!block.value) continue;
    text += std::string(first ? "    " : "") + "<" + block.name + ">\n";
    text += *block.value + "\n";
    text += std::string("</") + block.name + ">\n";
    first = false;
  }
  text += first ? "    \n" : "\n";
  return text;
}

// Two lines, user then password, for --auth-user-pass; both were read under the one-line rule.
std::string openvpn_auth_text(const OpenVpnSettings& s) { return s.user + "\n" + s.password + "\n"; }

runner::Command openvpn_start_command() {
  return {"sudo", "openvpn", "--config", "ToKavro.ovpn", "--auth-user-pass", "ToKavro.auth", "--daemon"};
}

runner::Command openvpn_device_probe_command() { return {"sudo", "ip", "a", "show", OVPN_DEV}; }

}  // namespace tamblix::tunnels
