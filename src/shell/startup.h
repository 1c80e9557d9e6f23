// Start-up steps that print straight to standard output.
#pragma once

#include <iosfwd>
#include <string>

#include "shell/options.h"

namespace tamblix {

// Prerequisite check of one package ("wireguard", "openvpn", "strongswan").
void check_installed(const std::string& package, std::ostream& out);

// The -d teardown.
void teardown_all(std::ostream& out);

// Whole-name match of the e-mail pattern (RE2, linear time).
bool is_email_address(const std::string& user_name);

// Whether a command-line run has enough parameters.
bool cli_parameters_suffice(const Options& options);

}  // namespace tamblix
