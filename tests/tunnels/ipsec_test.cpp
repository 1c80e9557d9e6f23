// connect_IPsec_eap and connect_IPsec_ikev1v2 against the stand-in sudo:
// configuration, root certificate, secret entries, start and routes.
#include "tunnel_rig.h"

namespace tamblix::tunnels::test {
namespace {

const char* const kStop = "sudo ipsec stop";
const char* const kWritePem = "sudo tee ./ToKavro.pem";
const char* const kChmodPem = "sudo chmod 600 ./ToKavro.pem";
const char* const kCopyPem = "sudo cp ./ToKavro.pem /etc/ipsec.d/cacerts/ToKavro.pem";
const char* const kWriteConf = "sudo tee ./ToKavro.conf";
const char* const kChmodConf = "sudo chmod 600 ./ToKavro.conf";
const char* const kAppend = "sudo tee -a /etc/ipsec.secrets";
const char* const kStart = "sudo ipsec start --conf ./ToKavro.conf";
const char* const kRootCa = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----";
const std::string kEarlierSecrets = "# kept\n: RSA host.key\n";

std::string eap_conf(const std::string& host, const std::string& right_subnet) {
  return kIpsecCommon + "    leftauth=eap\n    eap_identity=bob\n    left=%defaultroute\n    leftsourceip=%config\n" +
         "    right=" + host + "\n    rightsubnet=" + right_subnet + "\n    rightauth=pubkey\n" + kIpsecClosing;
}

std::string psk_conf(const std::string& right_subnet) {
  return kIpsecCommon + "    left=%defaultroute\n    leftsourceip=%config\n    leftauth=psk\n" +
         "    right=vpn.example.net\n    rightsubnet=" + right_subnet + "\n    rightauth=psk\n" + kIpsecClosing;
}

void seed_secrets(Rig& rig) {
  std::filesystem::create_directories(rig.system.root() + "/etc");
  std::ofstream(rig.system.root() + "/etc/ipsec.secrets", std::ios::binary) << kEarlierSecrets;
}

TEST(IpsecSetUp, EapWithRootCertificate) {
  Rig rig;
  seed_secrets(rig);
  rig.ips()["IPS_RootCA"] = kRootCa;
  rig.ips()["IPS_Password"] = "p$a`b`\\c";

  rig.app.connect_IPsec_eap("10.9.0.0/16");

  EXPECT_EQ(rig.commands(), (std::vector<std::string>{kStop, kWritePem, kChmodPem, kCopyPem, kWriteConf, kChmodConf,
                                                      kAppend, kStart}));
  EXPECT_EQ(rig.logged,
            (std::vector<Logged>{{"Copied Root CA to /etc/ipsec.d/cacerts/ToKavro.pem", Colour::Green, 4}}));
  EXPECT_EQ(rig.system.read_file("ToKavro.pem"), std::string(kRootCa) + "\n");
  EXPECT_EQ(rig.system.read_file("/etc/ipsec.d/cacerts/ToKavro.pem"), std::string(kRootCa) + "\n");
  EXPECT_EQ(rig.system.read_file("ToKavro.conf"), eap_conf("vpn.example.net", "192.168.1.0/24"));
  EXPECT_EQ(rig.system.read_file("/etc/ipsec.secrets"),
            kEarlierSecrets + "bob : EAP \"p$a`b`\\c\" # ToKavroIPsecKey_PSK\n\n");
  EXPECT_EQ(rig.mode("ToKavro.pem"), 0600u);
  EXPECT_EQ(rig.mode("ToKavro.conf"), 0600u);
  EXPECT_EQ(rig.mode("/etc/ipsec.d/cacerts/ToKavro.pem"), 0600u);
}

TEST(IpsecSetUp, EapVariants) {
  struct Case {
    const char* name;
    Json root_ca, san;
    const char* scenario;
    std::vector<std::string> commands;
    std::vector<Logged> logged;
    std::string right;
  };
  const std::vector<std::string> rest = {kWriteConf, kChmodConf, kAppend, kStart};
  auto after = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const Case cases[] = {
      {"no root certificate", "", nullptr, "", after({kStop}, rest), {}, "vpn.example.net"},
      {"root certificate absent", nullptr, "vpn.example.net", "", after({kStop}, rest), {}, "vpn.example.net"},
      {"copy fails", kRootCa, "", "when cp *\n  exit 1\n", after({kStop, kWritePem, kChmodPem, kCopyPem}, rest),
       {{"Error copying Root CA: Command '['sudo', 'cp', './ToKavro.pem', '/etc/ipsec.d/cacerts/ToKavro.pem']' "
         "returned non-zero exit status 1.",
         Colour::Red, 4}},
       "vpn.example.net"},
      {"other subject alternative name", "", "gw.example.net", "", after({kStop}, rest),
       {{"Subject alternative name gw.example.net is different from Tamblix server vpn.example.net, connect to "
         "gw.example.net",
         Colour::Blue, 1}},
       "gw.example.net"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    if (c.root_ca.is_null()) rig.ips().erase("IPS_RootCA");
    else rig.ips()["IPS_RootCA"] = c.root_ca;
    if (c.san.is_null()) rig.ips().erase("IPS_EAP_SAN");
    else rig.ips()["IPS_EAP_SAN"] = c.san;
    rig.system.set_scenario(c.scenario);

    rig.app.connect_IPsec_eap("");

    EXPECT_EQ(rig.commands(), c.commands);
    EXPECT_EQ(rig.logged, c.logged);
    EXPECT_EQ(rig.system.read_file("ToKavro.conf"), eap_conf(c.right, "192.168.1.0/24"));
    EXPECT_EQ(rig.system.read_file("/etc/ipsec.secrets"), "bob : EAP \"pw\" # ToKavroIPsecKey_PSK\n\n");
    EXPECT_EQ(rig.exists("ToKavro.pem"), c.root_ca == kRootCa);
  }
}

TEST(IpsecSetUp, PresharedKeyVariant) {
  Rig rig;
  rig.ips().erase("IPS_PSK");
  rig.ips()["IPS_EAP_SAN"] = "gw.example.net";  // plays no part here
  rig.ips().erase("IPS_RightMask");

  rig.app.connect_IPsec_ikev1v2("192.168.1.0/24,10.1.0.0/16");

  EXPECT_EQ(rig.commands(), (std::vector<std::string>{kStop, kWriteConf, kChmodConf, kAppend, kStart}));
  EXPECT_TRUE(rig.logged.empty());
  EXPECT_EQ(rig.system.read_file("ToKavro.conf"), psk_conf("192.168.1.0/24,10.1.0.0/16"));
  EXPECT_EQ(rig.system.read_file("/etc/ipsec.secrets"), "vpn.example.net : PSK \"\" # ToKavroIPsecKey_PSK\n\n");
  EXPECT_EQ(rig.mode("ToKavro.conf"), 0600u);
}

TEST(IpsecSetUp, TypeMismatchStopsAfterTheStop) {
  for (Json type : {Json(), Json::array(), Json("IKEv1/v2"), Json::array({"IKEv2 EAP"})}) {
    SCOPED_TRACE(type.dump());
    Rig rig;
    if (type.is_null()) rig.ips().erase("IPS_Type");
    else rig.ips()["IPS_Type"] = type;
    rig.app.connect_IPsec_ikev1v2("");
    EXPECT_EQ(rig.commands(), std::vector<std::string>{kStop});
    EXPECT_EQ(rig.logged,
              (std::vector<Logged>{{"IPsec IKEv1/v2 is NOT available (IPsec_Type mismatch).", Colour::Red, 1}}));
    EXPECT_FALSE(rig.exists("ToKavro.conf"));
    EXPECT_FALSE(rig.exists("/etc/ipsec.secrets"));
  }
}

TEST(IpsecSetUp, EapThenPresharedKeyAppendsBothEntriesInOrder) {
  Rig rig;
  seed_secrets(rig);
  rig.ips()["IPS_EAP_SAN"] = "gw.example.net";
  rig.app.connect_IPsec_eap("");
  rig.app.connect_IPsec_ikev1v2("");
  EXPECT_EQ(rig.system.read_file("/etc/ipsec.secrets"), kEarlierSecrets +
                                                            "bob : EAP \"pw\" # ToKavroIPsecKey_PSK\n\n"
                                                            "vpn.example.net : PSK \"psk\" # ToKavroIPsecKey_PSK\n\n");
  EXPECT_EQ(rig.system.read_file("ToKavro.conf"), psk_conf("192.168.1.0/24"));
  EXPECT_EQ(rig.commands().at(5), kStop);
}

TEST(IpsecSetUp, RouteAllWithRoutesStillAddsTheRoutes) {
  for (bool eap : {true, false}) {
    SCOPED_TRACE(eap ? "EAP" : "pre-shared key");
    Rig rig;
    IS_DEFAULT_ROUTE = 1;
    rig.add_routes({"10.1.0.0/16", "10.2.0.0/16"});
    rig.system.set_scenario("when ip route add 10.1.0.0/16 dev ToKavroIPsec\n  exit 2\n");
    if (eap) rig.app.connect_IPsec_eap("192.168.1.0/24");
    else rig.app.connect_IPsec_ikev1v2("192.168.1.0/24");

    EXPECT_EQ(rig.commands(), (std::vector<std::string>{kStop, kWriteConf, kChmodConf, kAppend, kStart,
                                                        "sudo ip route add 10.1.0.0/16 dev ToKavroIPsec",
                                                        "sudo ip route add 10.2.0.0/16 dev ToKavroIPsec"}));
    EXPECT_EQ(rig.logged, (std::vector<Logged>{{"Added additional route: 10.1.0.0/16", Colour::Green, 6},
                                               {"Added additional route: 10.2.0.0/16", Colour::Green, 7}}));
    EXPECT_EQ(rig.system.read_file("ToKavro.conf"),
              eap ? eap_conf("vpn.example.net", "0.0.0.0/0") : psk_conf("0.0.0.0/0"));
  }
}

TEST(IpsecSetUp, NotEnabledEachVariantSaysSo) {
  Rig rig;
  rig.app.profile.IPsec_Enable = "0";
  rig.app.connect_IPsec_eap("");
  rig.app.profile.IPsec_Enable = "1";
  rig.app.profile.IPsec_Ser_Enable = Json(1);
  rig.app.connect_IPsec_ikev1v2("");
  EXPECT_EQ(rig.commands(), (std::vector<std::string>{kStop, kStop}));
  EXPECT_EQ(rig.logged, (std::vector<Logged>{{"IPsec VPN is not available.", Colour::Red, 1},
                                             {"IPsec VPN is not available.", Colour::Red, 2}}));
  EXPECT_FALSE(rig.exists("ToKavro.conf"));
}

TEST(IpsecSetUp, MissingFieldStopsBeforeAnyFile) {
  struct Case {
    bool eap;
    const char* field;  // "IPsec": the object itself
  };
  const Case cases[] = {{true, "IPsec"},     {true, "IPS_SSLHost"}, {true, "IPS_User"},
                        {true, "IPS_Password"}, {false, "IPsec"},   {false, "IPS_SSLHost"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    Rig rig;
    if (std::string(c.field) == "IPsec") {
      // Without its object the pre-shared-key variant has no IPS_Type either.
      rig.app.profile.IPsec_CONFIG.erase("IPsec");
    } else {
      rig.ips().erase(c.field);
    }
    if (c.eap) rig.app.connect_IPsec_eap("");
    else rig.app.connect_IPsec_ikev1v2("");
    EXPECT_EQ(rig.commands(), std::vector<std::string>{kStop});
    std::string expected = !c.eap && std::string(c.field) == "IPsec"
                               ? "IPsec IKEv1/v2 is NOT available (IPsec_Type mismatch)."
                               : std::string("Error! Missing profile field ") + c.field + ".";
    EXPECT_EQ(rig.logged, (std::vector<Logged>{{expected, Colour::Red, 1}}));
    EXPECT_FALSE(rig.exists("ToKavro.conf"));
    EXPECT_FALSE(rig.exists("/etc/ipsec.secrets"));
  }
}

}  // namespace
}  // namespace tamblix::tunnels::test
