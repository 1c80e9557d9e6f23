// The three HTTPS requests to the router's profile service (libcurl).
#pragma once

#include <string>

#include "profile/profile.h"
#include "shell/message_log.h"

namespace tamblix {

struct ServiceTarget {
  std::string server;  // as typed, never trimmed
  long long port = 443;
  bool verify_cert = true;
  // A desktop client should not hang on a silent router; an expired limit
  // is a transport failure.
  long connect_timeout_ms = 15000;
  long total_timeout_ms = 60000;
};

// Once per process, before any thread starts.
void init_profile_service();

// Each reports its own failure in the log and returns false.
bool request_login_code(const ServiceTarget& target, const std::string& user_name, MessageLog& log);
bool login_with_code(const ServiceTarget& target, const std::string& code, Profile& profile,
                     MessageLog& log);
bool login_with_password(const ServiceTarget& target, const std::string& user_name,
                         const std::string& password, Profile& profile, MessageLog& log);

}  // namespace tamblix
