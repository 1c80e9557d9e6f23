// Profile values that would rewrite a file, and the owner-only files.
#include <functional>

#include "tunnel_rig.h"

namespace tamblix::tunnels::test {
namespace {

// Driver picks which set-up run calls; IpsecEap and IpsecPsk both read the IPsec profile entry but
// go through different connect methods.
enum class Driver { WireGuard, OpenVpn, IpsecEap, IpsecPsk };

// Every set-up here is started with an empty argument, so each case differs only in the profile
// field it edits.
void run(Rig& rig, Driver driver) {
  switch (driver) {
    case Driver::WireGuard: rig.app.connect_wireguard(""); break;
    case Driver::OpenVpn: rig.app.connect_openvpn(""); break;
    case Driver::IpsecEap: rig.app.connect_IPsec_eap(""); break;
    case Driver::IpsecPsk: rig.app.connect_IPsec_ikev1v2(""); break;
  }
}

// The one command each driver is expected to run before a bad field stops it; both IPsec drivers
// fall through to the default, so they share "sudo ipsec stop".
const char* step_one(Driver driver) {
  switch (driver) {
    case Driver::WireGuard: return "sudo ip link del dev ToKavroWG";
    case Driver::OpenVpn: return "sudo pkill openvpn";
    default: return "sudo ipsec stop";
  }
}

// Each value aims at one file and carries the marker INJECTED.
TEST(ProfileInjection, NoInjectedLineReachesAnyFile) {
  // target only labels the case in SCOPED_TRACE; object picks which kind's fields to edit, and
  // field and value are written there before the set-up runs.
  struct Case {
    const char* target;
    Driver driver;
    std::function<Json&(Rig&)> object;
    const char* field;
    std::string value;
  };
  // Each lambda returns a reference into the rig's own profile, so assigning through c.object(rig)
  // changes the entry the set-up will read.
  auto wg = [](Rig& rig) -> Json& { return rig.wg(); };
  auto opv = [](Rig& rig) -> Json& { return rig.opv(); };
  auto ips = [](Rig& rig) -> Json& { return rig.ips(); };
  // The OPV_Password value is built with an explicit length of 15 so the NUL byte and the text
  // after it stay in the string; a plain literal would stop at the NUL.
  const Case cases[] = {
      {"mywg.key", Driver::WireGuard, wg, "WG_Client_Privatekey", "cHJpdmF0ZQ==\nINJECTED"},
      {"mywgpsk.key", Driver::WireGuard, wg, "WG_Presharedkey", "cHNr\rINJECTED"},
      {"ToKavro.conf, later, through allow_IP", Driver::WireGuard, wg, "WG_Allow_IP",
       "192.168.50.0/24\n    leftupdown=/tmp/INJECTED"},
      {"ToKavro.ovpn, a line", Driver::OpenVpn, opv, "OPV_Cipher",
       "AES-256-GCM\n    script-security 2\n    up /tmp/INJECTED"},
      {"ToKavro.ovpn, a block", Driver::OpenVpn, opv, "OPV_CA", "MIIB\n</ca>\nscript-security 2\nup /tmp/INJECTED"},
      {"ToKavro.auth", Driver::OpenVpn, opv, "OPV_Password", std::string("secret\0INJECTED", 15)},
      {"ToKavro.conf", Driver::IpsecEap, ips, "IPS_User", "bob\n    leftupdown=/tmp/INJECTED"},
      {"ipsec.secrets, a quote", Driver::IpsecEap, ips, "IPS_Password", "pw\" : PSK \"INJECTED"},
      {"ipsec.secrets, a line", Driver::IpsecPsk, ips, "IPS_PSK", "psk\"\n%any : PSK \"INJECTED"},
  };
  // A fresh Rig per case, so files, the command journal and the log of one case never carry into
  // the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Rig rig;
    c.object(rig)[c.field] = c.value;
    // Set before the run so the check at the end shows that a rejected field leaves the connected
    // flag as it was.
    rig.app.connected = true;

    run(rig, c.driver);

    // Only the teardown step ran: the field is rejected after it and before any file is written or
    // any other command runs.
    EXPECT_EQ(rig.commands(), std::vector<std::string>{step_one(c.driver)});
    // Exactly one red message, logged after one command, naming the rejected field.
    EXPECT_EQ(rig.logged, (std::vector<Logged>{{std::string("Error! Invalid value in profile field ") + c.field + ".",
                                                Colour::Red, 1}}));
    // files_holding walks the whole working directory recursively, so a marker in any file there
    // fails the case.
    EXPECT_EQ(rig.files_holding("INJECTED"), std::vector<std::string>{});
    // The leading slash makes the rig look for ipsec.secrets under the fake root; the other names
    // are looked up in the working directory.
    for (const char* file : {"mywg.key", "mywgpsk.key", "ToKavro.ovpn", "ToKavro.auth", "ToKavro.conf", "ToKavro.pem",
                             "/etc/ipsec.secrets"})
      EXPECT_FALSE(rig.exists(file)) << file;
    // allow_IP never holds an injected line.
    EXPECT_EQ(allow_IP.find("INJECTED"), std::string::npos);
    EXPECT_TRUE(rig.app.connected);
  }
}

// With chmod doing nothing, each file shows the mode it was created with.
TEST(OwnerOnlyFiles, AreOwnerOnlyFromTheirCreation) {
  Rig rig;
  // Every chmod in this scenario exits 0 without changing anything, so any 0600 mode seen
  // afterwards comes from how the file was created; the ip a show ToKavroOV command also exits 0.
  rig.system.set_scenario("when chmod *\n  exit 0\nwhen ip a show ToKavroOV\n  exit 0\n");
  // The pre-shared key makes the WireGuard set-up write mywgpsk.key and the root certificate makes
  // the EAP set-up write ToKavro.pem, bringing the count to six files.
  rig.wg()["WG_Presharedkey"] = "cHNr";
  rig.ips()["IPS_RootCA"] = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----";

  rig.app.connect_wireguard("");
  rig.app.connect_openvpn("");
  rig.app.connect_IPsec_eap("");

  for (const char* file : {"mywg.key", "mywgpsk.key", "ToKavro.ovpn", "ToKavro.auth", "ToKavro.conf", "ToKavro.pem"}) {
    EXPECT_TRUE(rig.exists(file)) << file;
    // mode masks st_mode with 07777 and gives 0 for a file that cannot be stat'ed, so a missing
    // file fails here too.
    EXPECT_EQ(rig.mode(file), 0600u) << file;
  }
  // The copy placed under the fake root must be owner-only as well, not just the file in the
  // working directory.
  EXPECT_EQ(rig.mode("/etc/ipsec.d/cacerts/ToKavro.pem"), 0600u);
}

}  // namespace
}  // namespace tamblix::tunnels::test
