// tamblix-client: start-up, then exactly one of the -d teardown, the
// command-line run or the window run.
#include <iostream>
#include <string>
#include <vector>

#include "gui/window_run.h"
#include "profile/profile_service.h"
#include "shell/options.h"
#include "shell/process_values.h"
#include "shell/startup.h"
#include "vpn_app.h"

int main(int argc, char** argv) {
  using namespace tamblix;

  reset_process_values();

  for (const char* package : {"wireguard", "openvpn", "strongswan"}) check_installed(package, std::cout);
  if (WG_CLIENT == 0 && OV_CLIENT == 0 && SS_CLIENT == 0) {
    std::cout << "Please install WireGuard / OpenVPN / Strongswan first." << std::endl;
    return 1;
  }

  ParseResult parsed = parse_options(std::vector<std::string>(argv, argv + argc));
  if (parsed.kind == ParseResult::Kind::Help) {
    std::cout << parsed.text << std::flush;
    return 0;
  }
  if (parsed.kind == ParseResult::Kind::Error) {
    std::cerr << parsed.text << std::flush;
    return 2;
  }

  const Options& options = parsed.options;
  if (options.disconnect) {
    teardown_all(std::cout);
    return 0;
  }

  // Process-wide library set-up must happen before any thread exists; the
  // help and the teardown make no request, so they go without its cost.
  init_profile_service();
  VPNApp app(options);
  if (!options.cli) return run_window(app);

  if (!cli_parameters_suffice(options)) {
    std::cout << "Missing parameters. Please provide -s <server> -u <username> -p <password> or use "
                 "email-based OTP."
              << std::endl;
    return 1;
  }
  app.vpn_connection_logic();
  std::cout << "VPN connection attempt completed." << std::endl;
  return 0;
}
