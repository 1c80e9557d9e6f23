// connect_openvpn against the stand-in sudo: files, the daemon, the wait
// for its device, the routes and every failure.
#include "tunnel_rig.h"

namespace tamblix::tunnels::test {
namespace {

using std::chrono::milliseconds;

const char* const kPkill = "sudo pkill openvpn";
const char* const kWriteConfig = "sudo tee ToKavro.ovpn";
const char* const kChmodConfig = "sudo chmod 600 ToKavro.ovpn";
const char* const kWriteAuth = "sudo tee ToKavro.auth";
const char* const kChmodAuth = "sudo chmod 600 ToKavro.auth";
const char* const kStart = "sudo openvpn --config ToKavro.ovpn --auth-user-pass ToKavro.auth --daemon";
const char* const kProbe = "sudo ip a show ToKavroOV";
const char* const kDeviceUp = "when ip a show ToKavroOV\n  exit 0\n";

const std::vector<std::string> kUpToStart = {kPkill, kWriteConfig, kChmodConfig, kWriteAuth, kChmodAuth, kStart};

std::vector<std::string> plus(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST(OpenVpnSetUp, WritesStartsAndFindsTheDevice) {
  Rig rig;
  rig.opv()["OPV_Password"] = "p$a`b`\\c";
  rig.system.set_scenario(kDeviceUp);

  rig.app.connect_openvpn("ignored");

  EXPECT_EQ(rig.commands(), plus(kUpToStart, {kProbe}));
  EXPECT_EQ(rig.logged, (std::vector<Logged>{{"OpenVPN started.", Colour::Green, 6}}));
  EXPECT_EQ(rig.system.read_file("ToKavro.ovpn"), kOvpnHead +
                                                      "    \n"
                                                      "    \n"
                                                      "    auth-user-pass\n"
                                                      "    \n");
  EXPECT_EQ(rig.system.read_file("ToKavro.auth"), "alice\np$a`b`\\c\n");
  EXPECT_EQ(rig.mode("ToKavro.ovpn"), 0600u);
  EXPECT_EQ(rig.mode("ToKavro.auth"), 0600u);
  EXPECT_EQ(allow_IP, "192.168.50.0/24");
  EXPECT_FALSE(rig.app.connected);
}

TEST(OpenVpnSetUp, TcpWithBlocksAndRoutesReachTheFile) {
  Rig rig;
  rig.opv()["OPV_Proto_UDP"] = "null";
  rig.opv()["OPV_Proto_TCP"] = "1";
  rig.opv()["OPV_CA"] = "null";
  rig.opv()["OPV_KEY"] = "-----BEGIN PRIVATE KEY-----\nMII\n-----END PRIVATE KEY-----";
  rig.add_routes({"10.1.0.0/16"});
  IS_DEFAULT_ROUTE = 1;
  rig.system.set_scenario(kDeviceUp);

  rig.app.connect_openvpn("");

  std::string head = kOvpnHead;
  head.replace(head.find("proto udp"), 9, "proto tcp");
  head.replace(head.find(" 1194"), 5, " 443");
  EXPECT_EQ(rig.system.read_file("ToKavro.ovpn"), head +
                                                      "    redirect-gateway def1\n"
                                                      "    route 10.1.0.0/16\n"
                                                      "\n"
                                                      "    auth-user-pass\n"
                                                      "    <ca>\n"
                                                      "null\n"
                                                      "</ca>\n"
                                                      "<key>\n"
                                                      "-----BEGIN PRIVATE KEY-----\nMII\n-----END PRIVATE KEY-----\n"
                                                      "</key>\n"
                                                      "\n");
  // The routes are added also with route-all.
  EXPECT_EQ(rig.commands(), plus(kUpToStart, {kProbe, "sudo ip route add 10.1.0.0/16 dev ToKavroOV"}));
  EXPECT_EQ(rig.logged.back(), (Logged{"Added additional route: 10.1.0.0/16", Colour::Green, 8}));
}

TEST(OpenVpnSetUp, DeviceAtTheFourthProbe) {
  const milliseconds pause(40);
  Rig rig(pause);
  rig.add_routes({"10.1.0.0/16", "10.2.0.0/16"});
  rig.system.set_scenario("when ip a show ToKavroOV\n  exit 1\n  times 3\n" + std::string(kDeviceUp));

  auto start = std::chrono::steady_clock::now();
  rig.app.connect_openvpn("");
  auto took = std::chrono::steady_clock::now() - start;

  EXPECT_EQ(rig.commands(), plus(kUpToStart, {kProbe, kProbe, kProbe, kProbe,
                                              "sudo ip route add 10.1.0.0/16 dev ToKavroOV",
                                              "sudo ip route add 10.2.0.0/16 dev ToKavroOV"}));
  EXPECT_EQ(rig.logged, (std::vector<Logged>{{"OpenVPN started.", Colour::Green, 6},
                                             {"Added additional route: 10.1.0.0/16", Colour::Green, 11},
                                             {"Added additional route: 10.2.0.0/16", Colour::Green, 12}}));
  // Three pauses inside the program; no sleep command ran.
  EXPECT_GE(took, 3 * pause);
}

TEST(OpenVpnSetUp, DeviceNeverAppears) {
  const milliseconds pause(5);
  Rig rig(pause);
  rig.add_routes({"10.1.0.0/16"});
  rig.app.connected = true;

  auto start = std::chrono::steady_clock::now();
  rig.app.connect_openvpn("");
  auto took = std::chrono::steady_clock::now() - start;

  EXPECT_EQ(rig.commands(), plus(kUpToStart, std::vector<std::string>(10, kProbe)));
  EXPECT_EQ(rig.logged, (std::vector<Logged>{{"OpenVPN started.", Colour::Green, 6},
                                             {"Cannot find device ToKavroOV after waiting.", Colour::Red, 16}}));
  EXPECT_GE(took, 10 * pause);
  EXPECT_TRUE(rig.app.connected);
}

TEST(OpenVpnSetUp, FailingRouteIsReportedAndTheNextTried) {
  Rig rig;
  rig.add_routes({"10.1.0.0/16", "10.2.0.0/16"});
  rig.system.set_scenario(std::string(kDeviceUp) + "when ip route add 10.1.0.0/16 dev ToKavroOV\n  exit 2\n");
  rig.app.connect_openvpn("");
  EXPECT_EQ(rig.commands(), plus(kUpToStart, {kProbe, "sudo ip route add 10.1.0.0/16 dev ToKavroOV",
                                              "sudo ip route add 10.2.0.0/16 dev ToKavroOV"}));
  EXPECT_EQ(rig.logged,
            (std::vector<Logged>{{"OpenVPN started.", Colour::Green, 6},
                                 {"Failed to add route 10.1.0.0/16: Command '['sudo', 'ip', 'route', 'add', "
                                  "'10.1.0.0/16', 'dev', 'ToKavroOV']' returned non-zero exit status 2.",
                                  Colour::Red, 8},
                                 {"Added additional route: 10.2.0.0/16", Colour::Green, 9}}));
}

TEST(OpenVpnSetUp, FailuresBeforeTheWait) {
  struct Case {
    const char* scenario;
    std::vector<std::string> commands;
    std::string message;
  };
  const Case cases[] = {
      {"when tee ToKavro.ovpn\n  exit 1\n",
       {kPkill, kWriteConfig},
       "Failed to write ToKavro.ovpn: Command '['sudo', 'tee', 'ToKavro.ovpn']' returned non-zero exit status 1."},
      {"when chmod 600 ToKavro.ovpn\n  exit 1\n",
       {kPkill, kWriteConfig, kChmodConfig},
       "Failed to write ToKavro.ovpn: Command '['sudo', 'chmod', '600', 'ToKavro.ovpn']' returned non-zero exit "
       "status 1."},
      {"when tee ToKavro.auth\n  exit 3\n",
       {kPkill, kWriteConfig, kChmodConfig, kWriteAuth},
       "Failed to write ToKavro.auth: Command '['sudo', 'tee', 'ToKavro.auth']' returned non-zero exit status 3."},
      {"when chmod 600 ToKavro.auth\n  exit 1\n",
       {kPkill, kWriteConfig, kChmodConfig, kWriteAuth, kChmodAuth},
       "Failed to write ToKavro.auth: Command '['sudo', 'chmod', '600', 'ToKavro.auth']' returned non-zero exit "
       "status 1."},
      {"when openvpn *\n  exit 1\n  stderr Options error: bad cipher\n",
       kUpToStart,
       "Failed to start OpenVPN: Command '['sudo', 'openvpn', '--config', 'ToKavro.ovpn', '--auth-user-pass', "
       "'ToKavro.auth', '--daemon']' returned non-zero exit status 1."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    Rig rig;
    rig.add_routes({"10.1.0.0/16"});
    rig.system.set_scenario(c.scenario);
    rig.app.connected = true;
    rig.app.connect_openvpn("");
    EXPECT_EQ(rig.commands(), c.commands);
    EXPECT_EQ(rig.logged, (std::vector<Logged>{{c.message, Colour::Red, c.commands.size()}}));
    EXPECT_FALSE(rig.app.connected);
  }
}

TEST(OpenVpnSetUp, NotEnabledEndsEarlierDaemonsOnly) {
  for (Json user : {Json("0"), Json(1)}) {
    Rig rig;
    rig.app.profile.OPV_Enable = user;
    allow_IP = "earlier";
    rig.app.connect_openvpn("");
    EXPECT_EQ(rig.commands(), std::vector<std::string>{kPkill});
    EXPECT_EQ(rig.logged, (std::vector<Logged>{{"OpenVPN is not available.", Colour::Red, 1}}));
    EXPECT_EQ(allow_IP, "earlier");
  }
  Rig rig;
  rig.app.profile.OPV_Ser_Enable.reset();
  rig.app.connect_openvpn("");
  EXPECT_EQ(rig.commands(), std::vector<std::string>{kPkill});
  EXPECT_FALSE(rig.exists("ToKavro.ovpn"));
}

TEST(OpenVpnSetUp, WithoutWireGuardEntryAllowIpIsEmpty) {
  for (Json wg : {Json(), Json{{"WG_Enable", "1"}}, Json{{"WireGuard", Json::object()}}}) {
    Rig rig;
    rig.app.profile.WG_CONFIG = wg;
    rig.system.set_scenario(kDeviceUp);
    allow_IP = "earlier";
    rig.app.connect_openvpn("");
    EXPECT_EQ(allow_IP, "");
    EXPECT_EQ(rig.commands(), plus(kUpToStart, {kProbe}));
  }
}

TEST(OpenVpnSetUp, ArgumentChangesNothing) {
  std::vector<std::vector<std::string>> journals;
  std::vector<std::string> files;
  for (const char* argument : {"192.168.50.0/24", "10.9.0.0/16,10.8.0.0/16"}) {
    Rig rig;
    rig.system.set_scenario(kDeviceUp);
    rig.app.connect_openvpn(argument);
    journals.push_back(rig.commands());
    files.push_back(rig.system.read_file("ToKavro.ovpn") + rig.system.read_file("ToKavro.auth"));
  }
  EXPECT_EQ(journals[0], journals[1]);
  EXPECT_EQ(files[0], files[1]);
}

TEST(OpenVpnSetUp, MissingFieldStopsBeforeAnyFile) {
  for (const char* field : {"OpenVPN", "OPV_SSLHost", "OPV_UDP", "OPV_Hash", "OPV_Cipher", "OPV_User", "OPV_Password"}) {
    SCOPED_TRACE(field);
    Rig rig;
    if (std::string(field) == "OpenVPN") rig.app.profile.OPV_CONFIG.erase("OpenVPN");
    else rig.opv().erase(field);
    rig.app.connect_openvpn("");
    EXPECT_EQ(rig.commands(), std::vector<std::string>{kPkill});
    EXPECT_EQ(rig.logged, (std::vector<Logged>{{std::string("Error! Missing profile field ") + field + ".",
                                                Colour::Red, 1}}));
    EXPECT_FALSE(rig.exists("ToKavro.ovpn"));
    EXPECT_FALSE(rig.exists("ToKavro.auth"));
  }
}

}  // namespace
}  // namespace tamblix::tunnels::test
