/*
 * Defines the process-wide run values with their initial values; reset_process_values writes the
 * same values back, so the two lists must match.
 */
#include "shell/process_values.h"

namespace tamblix {

int IS_DEFAULT_ROUTE = 0;
std::string PREFER_TYPE = "Auto";
int OTP_LOGIN = 0;
std::string allow_IP;
bool DEBUG = false;
int WG_CLIENT = 1;
int OV_CLIENT = 1;
int SS_CLIENT = 1;

void reset_process_values() {
  IS_DEFAULT_ROUTE = 0;
  PREFER_TYPE = "Auto";
  OTP_LOGIN = 0;
  allow_IP.clear();
  DEBUG = false;
  WG_CLIENT = 1;
  OV_CLIENT = 1;
  SS_CLIENT = 1;
}

}  // namespace tamblix
