// connect_wireguard against the stand-in sudo: the commands in order, the
// key files, the messages and allow_IP.
#include "tunnel_rig.h"

namespace tamblix::tunnels::test {
namespace {

// Every test expects this removal as the first command, including runs that stop early, where it
// is the only command.
const char* const kRemove = "sudo ip link del dev ToKavroWG";
const char* const kWriteKey = "sudo tee mywg.key";
const char* const kChmodKey = "sudo chmod 600 mywg.key";
const char* const kAddLink = "sudo ip link add dev ToKavroWG type wireguard";
const char* const kAddress = "sudo ip address add dev ToKavroWG 10.0.0.2/24";
const char* const kUp = "sudo ip link set up dev ToKavroWG";
// This is the fixed start of the wg set line. The cases append the optional preshared-key and then
// allowed-ips before the endpoint, and the optional persistent-keepalive after it.
const std::string kPeer = "sudo wg set ToKavroWG private-key mywg.key peer c2VydmVy";
const std::string kEndpoint = " endpoint vpn.example.net:51820";

// This holds one row of the table. A JSON null psk erases WG_Presharedkey, and any other value is
// stored as given. route_all is copied into IS_DEFAULT_ROUTE, and scenario is passed to
// rig.system.set_scenario.
struct SetUpCase {
  const char* name;
  Json psk, keepalive;
  int route_all;
  std::vector<std::string> routes;
  std::string scenario;
  std::vector<std::string> commands;
  std::vector<Logged> logged;
};

TEST(WireGuardSetUp, CommandsFilesAndMessages) {
  const SetUpCase cases[] = {
      {"no pre-shared key, no keepalive", "null", "null", 0, {}, "",
       {kRemove, kWriteKey, kChmodKey, kAddLink, kAddress, kPeer + " allowed-ips 192.168.50.0/24" + kEndpoint, kUp},
       {}},
      {"pre-shared key and keepalive", "cHNr", "25", 0, {}, "",
       {kRemove, kWriteKey, kChmodKey, "sudo tee mywgpsk.key", "sudo chmod 600 mywgpsk.key", kAddLink, kAddress,
        kPeer + " preshared-key mywgpsk.key allowed-ips 192.168.50.0/24" + kEndpoint + " persistent-keepalive 25",
        kUp},
       {}},
      {"route-all with routes", "", nullptr, 1, {"10.1.0.0/16", "10.2.0.0/16"}, "",
       {kRemove, kWriteKey, kChmodKey, kAddLink, kAddress,
        kPeer + " allowed-ips 192.168.50.0/24,0.0.0.0/1,128.0.0.0/1" + kEndpoint, kUp,
        "sudo ip route add 0.0.0.0/1 dev ToKavroWG", "sudo ip route add 128.0.0.0/1 dev ToKavroWG"},
       {}},
      {"routes, the first failing", nullptr, "null", 0, {"10.1.0.0/16", "10.2.0.0/16"},
       "when ip route add 10.1.0.0/16 dev ToKavroWG\n  exit 2\n",
       {kRemove, kWriteKey, kChmodKey, kAddLink, kAddress,
        kPeer + " allowed-ips 192.168.50.0/24,10.1.0.0/16,10.2.0.0/16" + kEndpoint, kUp,
        "sudo ip route add 10.1.0.0/16 dev ToKavroWG", "sudo ip route add 10.2.0.0/16 dev ToKavroWG"},
       {{"Added additional route: 10.1.0.0/16", Colour::Green, 8},
        {"Added additional route: 10.2.0.0/16", Colour::Green, 9}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // Only a JSON null erases the field, so "" and "null" reach connect_wireguard as strings.
    if (c.psk.is_null()) rig.wg().erase("WG_Presharedkey");
    else rig.wg()["WG_Presharedkey"] = c.psk;
    rig.wg()["WG_PersistentKeepalive"] = c.keepalive;
    // IS_DEFAULT_ROUTE is global, so it is set on each pass to keep one case from leaking into the
    // next.
    IS_DEFAULT_ROUTE = c.route_all;
    rig.add_routes(c.routes);
    rig.system.set_scenario(c.scenario);

    // The argument is not used, as a later test shows.
    rig.app.connect_wireguard("ignored");

    EXPECT_EQ(rig.commands(), c.commands);
    EXPECT_EQ(rig.logged, c.logged);
    EXPECT_EQ(allow_IP, "192.168.50.0/24");
    EXPECT_EQ(rig.system.read_file("mywg.key"), "cHJpdmF0ZQ==\n");
    EXPECT_EQ(rig.mode("mywg.key"), 0600u);
    // Only the case with a real pre-shared key expects mywgpsk.key. The "null" case is a string
    // here, so the comparison is false.
    bool with_psk = c.psk == "cHNr";
    EXPECT_EQ(rig.exists("mywgpsk.key"), with_psk);
    if (with_psk) {
      EXPECT_EQ(rig.system.read_file("mywgpsk.key"), "cHNr\n");
      EXPECT_EQ(rig.mode("mywgpsk.key"), 0600u);
    }
    // connected stays false even after every setup command has run.
    EXPECT_FALSE(rig.app.connected);
  }
}

// Blanks, a semicolon and $(x) must stay inside single argv entries instead of being split or
// expanded.
TEST(WireGuardSetUp, PeerWordsAreSeparateArguments) {
  Rig rig;
  rig.wg()["WG_Server_Publickey"] = "key with blanks;$(x)";
  rig.wg()["WG_SSLHost"] = "host name";
  rig.app.connect_wireguard("");
  auto journal = rig.system.journal();
  // The seven entries are removal, tee, chmod, link add, address, wg set and link up. The default
  // profile adds no pre-shared key or routes.
  ASSERT_EQ(journal.size(), 7u);
  // The journal's argv starts at wg, while commands() shows the same call with sudo in front.
  EXPECT_EQ(journal[5].argv, (std::vector<std::string>{"wg", "set", "ToKavroWG", "private-key", "mywg.key", "peer",
                                                       "key with blanks;$(x)", "allowed-ips", "192.168.50.0/24",
                                                       "endpoint", "host name:51820"}));
  // The private key reaches tee on stdin with a trailing newline, never on a command line.
  EXPECT_EQ(journal[1].stdin_text, "cHJpdmF0ZQ==\n");
}

TEST(WireGuardSetUp, NotEnabledRunsOnlyTheRemoval) {
  struct Flags {
    std::optional<Json> service;
    Json user;
  };
  // Only the string "1" enables, for both flags. A number 1, true, a missing service flag or a
  // user "0" each disables.
  const Flags cases[] = {{Json("1"), "0"}, {std::nullopt, "1"}, {Json(1), "1"}, {Json("1"), 1}, {Json(true), "1"}};
  for (const auto& flags : cases) {
    SCOPED_TRACE(flags.service ? flags.service->dump() : "absent");
    Rig rig;
    rig.app.profile.WG_Ser_Enable = flags.service;
    rig.app.profile.WG_Enable = flags.user;
    // This sentinel shows that a disabled profile leaves allow_IP untouched.
    allow_IP = "earlier";
    rig.app.connect_wireguard("");
    EXPECT_EQ(rig.commands(), std::vector<std::string>{kRemove});
    EXPECT_TRUE(rig.logged.empty());
    EXPECT_EQ(allow_IP, "earlier");
    EXPECT_FALSE(rig.exists("mywg.key"));
  }
}

TEST(WireGuardSetUp, UnsetPresharedKeyLeavesAnOlderFileAlone) {
  // These are the three unset forms: an empty string, the string "null", and an erased field.
  for (Json psk : {Json(""), Json("null"), Json()}) {
    SCOPED_TRACE(psk.dump());
    Rig rig;
    { std::ofstream(rig.system.dir() + "/mywgpsk.key") << "older\n"; }
    if (psk.is_null()) rig.wg().erase("WG_Presharedkey");
    else rig.wg()["WG_Presharedkey"] = psk;
    rig.app.connect_wireguard("");
    EXPECT_EQ(rig.system.read_file("mywgpsk.key"), "older\n");
    for (const auto& line : rig.commands()) EXPECT_EQ(line.find("mywgpsk"), std::string::npos) << line;
  }
}

// A second call repeats the first call's commands exactly, beginning again with the removal.
TEST(WireGuardSetUp, ArgumentChangesNothingAndASecondRunStartsWithTheRemoval) {
  Rig rig;
  rig.app.connect_wireguard("192.168.50.0/24");
  auto first = rig.commands();
  rig.app.connect_wireguard("10.9.0.0/16,10.8.0.0/16");
  auto both = rig.commands();
  ASSERT_EQ(both.size(), 2 * first.size());
  EXPECT_EQ(std::vector<std::string>(both.begin() + static_cast<long>(first.size()), both.end()), first);
  EXPECT_EQ(first.front(), kRemove);
}

TEST(WireGuardSetUp, MissingFieldStopsBeforeAnyFile) {
  struct Case {
    const char* field;  // removed from the "WireGuard" object; "WireGuard": the object itself
    Json replacement;   // null: removed
    std::string allow_ip_after;
  };
  // A wrong type counts as missing, such as a number key or port, or an array for WG_Allow_IP.
  // allow_IP is cleared when WG_Allow_IP is unusable or the object is gone, and set otherwise,
  // even when a later field fails.
  const Case cases[] = {
      {"WireGuard", nullptr, ""},
      {"WG_Client_IPaddr", nullptr, "192.168.50.0/24"},
      {"WG_Client_Privatekey", nullptr, "192.168.50.0/24"},
      {"WG_Server_Publickey", 5, "192.168.50.0/24"},
      {"WG_Allow_IP", nullptr, ""},
      {"WG_Allow_IP", Json::array({"192.168.50.0/24"}), ""},
      {"WG_SSLHost", nullptr, "192.168.50.0/24"},
      {"WG_Port", 51820, "192.168.50.0/24"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    Rig rig;
    if (std::string(c.field) == "WireGuard") rig.app.profile.WG_CONFIG.erase("WireGuard");
    else if (c.replacement.is_null()) rig.wg().erase(c.field);
    else rig.wg()[c.field] = c.replacement;
    allow_IP = "earlier";
    rig.app.connect_wireguard("");
    EXPECT_EQ(rig.commands(), std::vector<std::string>{kRemove});
    EXPECT_EQ(rig.logged, (std::vector<Logged>{{std::string("Error! Missing profile field ") + c.field + ".",
                                                Colour::Red, 1}}));
    EXPECT_EQ(allow_IP, c.allow_ip_after);
    EXPECT_FALSE(rig.exists("mywg.key"));
  }
}

}  // namespace
}  // namespace tamblix::tunnels::test
