// Command words shared by the set-ups.
#pragma once

#include <string>

#include "shell/runner.h"

namespace tamblix::tunnels {

inline runner::Command chmod_600_command(const std::string& file) { return {"sudo", "chmod", "600", file}; }

inline runner::Command route_add_command(const std::string& route, const std::string& device) {
  return {"sudo", "ip", "route", "add", route, "dev", device};
}

inline std::string added_route_message(const std::string& route) { return "Added additional route: " + route; }

}  // namespace tamblix::tunnels
