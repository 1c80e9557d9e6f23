/*
 * Holds the parsed options, the port and the list of additional routes, which more than one thread
 * may use. Every access to the list takes routes_mutex_, and readers get a copy to iterate without
 * the lock. Adding a subnet already present or removing one that is absent returns false.
 */
#include "vpn_app.h"

#include <algorithm>

#include "shell/process_values.h"

namespace tamblix {

VPNApp::VPNApp(Options options) : args(std::move(options)), port(args.port) {
  DEBUG = args.debug;
}

VPNApp::~VPNApp() = default;

std::vector<std::string> VPNApp::routes_copy() const {
  std::lock_guard<std::mutex> lock(routes_mutex_);
  return additional_routes;
}

bool VPNApp::add_route(const std::string& subnet) {
  std::lock_guard<std::mutex> lock(routes_mutex_);
  if (std::find(additional_routes.begin(), additional_routes.end(), subnet) != additional_routes.end())
    return false;
  additional_routes.push_back(subnet);
  return true;
}

bool VPNApp::remove_route(const std::string& subnet) {
  std::lock_guard<std::mutex> lock(routes_mutex_);
  auto found = std::find(additional_routes.begin(), additional_routes.end(), subnet);
  if (found == additional_routes.end()) return false;
  additional_routes.erase(found);
  return true;
}

}  // namespace tamblix
