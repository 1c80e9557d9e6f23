// One login exchange with the router's profile service, made exactly as the
// connection procedure makes it: the password login under HTTP Digest over
// TLS with certificate verification, admission of the JSON answer, and the
// extraction of the profile. One exchange per process, like one run of
// `curl --digest`, which it is measured against.
//
//   tamblix-bench-login SERVER PORT USER PASSWORD
//
// Exit status 0 when the profile was admitted.
#include <cstdlib>
#include <iostream>
#include <string>

#include "profile/profile.h"
#include "profile/profile_service.h"
#include "shell/message_log.h"
#include "shell/process_values.h"

int main(int argc, char** argv) {
  using namespace tamblix;
  if (argc != 5) {
    std::cerr << "usage: tamblix-bench-login SERVER PORT USER PASSWORD\n";
    return 2;
  }
  reset_process_values();
  init_profile_service();
  ServiceTarget target;
  target.server = argv[1];
  target.port = std::strtoll(argv[2], nullptr, 10);
  target.verify_cert = true;
  const std::string user = argv[3];
  MessageLog log;  // the command-line run's log: shown lines on standard output
  Profile profile;
  if (!login_with_password(target, user, argv[4], profile, log)) return 1;
  extract_vpn_configs(profile, user, log);
  return 0;
}
