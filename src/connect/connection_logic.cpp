// Placeholder: the connection procedure is being written.
#include "vpn_app.h"

namespace tamblix {

void VPNApp::vpn_connection_logic() {}
std::optional<std::string> VPNApp::prompt_otp() { return std::nullopt; }
ConnectionSettings VPNApp::gather_settings() { return {}; }

}  // namespace tamblix
