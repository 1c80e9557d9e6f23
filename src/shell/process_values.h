// Tunnel names and the process-wide values of one run.
#pragma once

#include <string>

namespace tamblix {

inline const std::string WG_DEV = "ToKavroWG";
inline const std::string OVPN_DEV = "ToKavroOV";
inline const std::string IPsec_DEV = "ToKavroIPsec";

// Written only by the thread that runs a connection attempt (or start-up);
// DEBUG is set once when the application object is made, before any thread.
extern int IS_DEFAULT_ROUTE;
extern std::string PREFER_TYPE;
extern int OTP_LOGIN;
extern std::string allow_IP;
extern bool DEBUG;
extern int WG_CLIENT;
extern int OV_CLIENT;
extern int SS_CLIENT;

// Sets every value above to its initial value.
void reset_process_values();

}  // namespace tamblix
