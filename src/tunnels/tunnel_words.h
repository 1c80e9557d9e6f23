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

// Logged when an unchecked privileged write refused a planted file; the
// set-up then stops, since what follows would use that file.
inline std::string refused_write_message(const std::string& file) { return "Error! Refusing to write " + file + "."; }

}  // namespace tamblix::tunnels
