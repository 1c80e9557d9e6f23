/*
 * Start-up checks and teardown that run system commands through the runner and report on a stream.
 * check_installed searches a fresh dpkg listing for the package name and, when it is missing,
 * prints the install command and clears the matching client flag. teardown_all probes each of the
 * three tunnels in turn and removes any it finds. The last two functions decide whether
 * command-line parameters are enough, accepting an e-mail-shaped user name in place of a password.
 */
#include "shell/startup.h"

#include <re2/re2.h>

#include <ostream>

#include "shell/process_values.h"
#include "shell/runner.h"

namespace tamblix {

void check_installed(const std::string& package, std::ostream& out) {
  // dpkg's list is fetched afresh per package; its complaints are dropped.
  std::string listing = runner::text_capture({"sudo", "dpkg", "-l"}, true);
  // A plain substring search over the whole listing, so a name that appears inside another
  // package's line also counts as installed.
  if (listing.find(package) != std::string::npos) {
    out << package << " is already installed. (O)" << std::endl;
    return;
  }
  out << package << " is not installed. (X)" << std::endl;
  out << "To install " << package << ", run the following command:" << std::endl;
  // Only these three names clear a client flag and print an apt line; any other name gets just the
  // two lines above.
  if (package == "wireguard") {
    WG_CLIENT = 0;
    out << "  sudo apt update && sudo apt install wireguard" << std::endl;
  } else if (package == "openvpn") {
    OV_CLIENT = 0;
    out << "  sudo apt update && sudo apt install openvpn" << std::endl;
  } else if (package == "strongswan") {
    SS_CLIENT = 0;
    out << "  sudo apt update && sudo apt install strongswan strongswan-starter libcharon-extra-plugins"
        << std::endl;
  }
}

void teardown_all(std::ostream& out) {
  if (runner::capturing_probe({"sudo", "ip", "a", "show", "dev", WG_DEV})) {
    runner::run_errors_discarded({"sudo", "ip", "link", "del", "dev", WG_DEV});
    out << "WireGuard VPN is disconnected." << std::endl;
  }
  if (runner::capturing_probe({"sudo", "pgrep", "openvpn"})) {
    runner::run_errors_discarded({"sudo", "pkill", "openvpn"});
    out << "OpenVPN is disconnected." << std::endl;
  }
  // ipsec status is asked only when an ipsec program is on PATH, so a host without it skips this
  // check entirely.
  if (runner::path_lookup("ipsec")) {
    std::string status = runner::text_capture({"sudo", "ipsec", "status"});
    // The tunnel counts as up when its name appears anywhere in the status text.
    if (status.find(IPsec_DEV) != std::string::npos) {
      runner::run_errors_discarded({"sudo", "ipsec", "stop"});
      out << "IPsec VPN is disconnected." << std::endl;
    }
  }
}

bool is_email_address(const std::string& user_name) {
  // Latin-1 keeps the match on bytes: a name that is not valid UTF-8 simply
  // fails the ASCII classes. RE2 runs in linear time on any length.
  static const RE2 pattern = [] {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    options.set_log_errors(false);
    return RE2("[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\\.[a-zA-Z]{2,}", options);
  }();
  return RE2::FullMatch(user_name, pattern);
}

bool cli_parameters_suffice(const Options& options) {
  auto present = [](const std::optional<std::string>& value) { return value && !value->empty(); };
  if (!present(options.VServerPort) || !present(options.username)) return false;
  // Port and user name must be non-empty in every case; a password may be left out only when the
  // user name is an e-mail address.
  return present(options.password) || is_email_address(*options.username);
}

}  // namespace tamblix
