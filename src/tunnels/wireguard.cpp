// Placeholder: the set-ups are being written.
#include "vpn_app.h"

namespace tamblix {

void VPNApp::connect_wireguard(const std::string&) {}
void VPNApp::connect_openvpn(const std::string&) {}
void VPNApp::connect_IPsec_eap(const std::string&) {}
void VPNApp::connect_IPsec_ikev1v2(const std::string&) {}

}  // namespace tamblix
