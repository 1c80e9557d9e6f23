// The files, words and rules of the set-ups, as plain values.
#include <gtest/gtest.h>

#include <algorithm>

#include "tunnels/ipsec_config.h"
#include "tunnels/mask_prefix.h"
#include "tunnels/openvpn_config.h"
#include "tunnels/profile_values.h"
#include "tunnels/wireguard_plan.h"
#include "tunnel_rig.h"

namespace tamblix::tunnels {
namespace {

using Kind = FieldFault::Kind;

// --- mask prefix length -----------------------------------------------------

TEST(MaskPrefixLength, CountsOneBitsOverFourDecimalParts) {
  const std::pair<const char*, int> good[] = {
      {"255.255.255.0", 24}, {"255.255.255.128", 25}, {"0.0.0.0", 0},   {"255.255.255.255", 32},
      {"255.255.0.0", 16},   {"255.0.255.0", 16},     {"000.1.2.3", 4}, {"255.255.252.0", 22},
  };
  for (const auto& [mask, bits] : good) EXPECT_EQ(mask_prefix_length(mask), bits) << mask;

  // Rejected: a part count other than four, an empty part, blanks at either end, a sign, a
  // non-digit, a part above 255, and a four-digit part even when it begins with 1.
  const char* bad[] = {"",         "255.255.255",     "255.255.255.0.0", "255.255.x.0", "256.0.0.0",
                       "255..255.0", " 255.255.255.0", "255.255.255.0 ",  "-1.0.0.0",    "+1.0.0.0",
                       "1000.0.0.0", "255.255.255.",    ".255.255.255",    "0x.0.0.0"};
  for (const char* mask : bad) EXPECT_EQ(mask_prefix_length(mask), std::nullopt) << '"' << mask << '"';
}

// --- field reading and the rules --------------------------------------------

TEST(ProfileValues, OnlyTextsAreReadAndSetMeansNeitherEmptyNorNull) {
  // Only string values count as text: a number, a JSON null, an absent key or a null object
  // pointer all give nullopt.
  Json fields = {{"text", "a"}, {"number", 25}, {"null", nullptr}, {"empty", ""}, {"word_null", "null"}};
  EXPECT_EQ(field_text(&fields, "text"), "a");
  EXPECT_EQ(field_text(&fields, "number"), std::nullopt);
  EXPECT_EQ(field_text(&fields, "null"), std::nullopt);
  EXPECT_EQ(field_text(&fields, "absent"), std::nullopt);
  EXPECT_EQ(field_text(nullptr, "text"), std::nullopt);
  // is_set also treats the empty text and the word "null" as unset, so all five non-text or blank
  // fields count as not set.
  EXPECT_TRUE(is_set(field_text(&fields, "text")));
  for (const char* unset : {"number", "null", "empty", "word_null", "absent"})
    EXPECT_FALSE(is_set(field_text(&fields, unset))) << unset;

  // kind_fields returns a pointer into the given entry rather than a copy, and nullptr when the
  // kind is absent or is not an object.
  Json entry = {{"WireGuard", fields}, {"WG_Enable", "1"}};
  EXPECT_EQ(kind_fields(entry, "WireGuard"), &entry["WireGuard"]);
  EXPECT_EQ(kind_fields(Json(), "WireGuard"), nullptr);
  EXPECT_EQ(kind_fields(Json{{"WireGuard", "text"}}, "WireGuard"), nullptr);
  EXPECT_EQ(kind_fields(Json{{"IPsec", Json::object()}}, "WireGuard"), nullptr);
}

TEST(ProfileValues, RulesKeepAValueInItsPlace) {
  // Each column is the expected answer of one of the four rules for the value.
  struct Case {
    std::string value;
    bool one_line, quotes, block, secret_id;
  };
  // A line break, carriage return or NUL fails one_line and quotes but still fits in an inline
  // block; "x</ca>" fails only the block rule; the empty text fails only the secret-ID rule; a
  // double quote fails only the quotes rule.
  const Case cases[] = {
      {"AES-256-GCM", true, true, true, true},
      {"p$`\\'w ;|&", true, true, true, false},
      {"a\nb", false, false, true, false},
      {"a\rb", false, false, true, false},
      {std::string("a\0b", 3), false, false, true, false},
      {"say \"hi\"", true, false, true, false},
      {"-----BEGIN-----\nMIIB\n-----END-----\n", false, false, true, false},
      {"x</ca>", true, true, false, true},
      {"", true, true, true, false},
      // A secret entry's ID: blanks split it into several IDs, "#" and
      // quotes change how the rest of the line reads.
      {"j\u00fcrgen@example.net", true, true, true, true},
      {"2001:db8::1", true, true, true, true},
      {"vpn.example.net ", true, true, true, false},
      {"vpn.example.net\t%any", true, true, true, false},
      {"x#y", true, true, true, false},
      {"'bob'", true, true, true, false},
  };
  // All four rules are checked against every value, so each row pins the full set of answers.
  for (const auto& c : cases) {
    EXPECT_EQ(fits_one_line(c.value), c.one_line) << c.value;
    EXPECT_EQ(fits_quotes(c.value), c.quotes) << c.value;
    EXPECT_EQ(fits_inline_block(c.value), c.block) << c.value;
    EXPECT_EQ(fits_secret_id(c.value), c.secret_id) << c.value;
  }
}

TEST(ProfileValues, FaultMessagesNameTheField) {
  // Missing and Invalid faults give different sentences, each ending with the field name and a
  // period.
  EXPECT_EQ(fault_message({Kind::Missing, "WG_Port"}), "Error! Missing profile field WG_Port.");
  EXPECT_EQ(fault_message({Kind::Invalid, "OPV_Cipher"}), "Error! Invalid value in profile field OPV_Cipher.");
}

TEST(ProfileValues, StoredAllowIpIsTheOneLineTextOrEmpty) {
  // stored_allow_ip gives the WG_Allow_IP text only when it is a single-line string; a line break,
  // a number, an absent field or an absent WireGuard object all give the empty text.
  EXPECT_EQ(stored_allow_ip(Json{{"WireGuard", {{"WG_Allow_IP", "192.168.50.0/24"}}}}), "192.168.50.0/24");
  EXPECT_EQ(stored_allow_ip(Json{{"WireGuard", {{"WG_Allow_IP", "1.2.3.0/24\nx"}}}}), "");
  EXPECT_EQ(stored_allow_ip(Json{{"WireGuard", {{"WG_Allow_IP", 5}}}}), "");
  EXPECT_EQ(stored_allow_ip(Json{{"WireGuard", Json::object()}}), "");
  EXPECT_EQ(stored_allow_ip(Json()), "");
}

// --- WireGuard --------------------------------------------------------------

Json wireguard_entry() {
  // Holds only the "WireGuard" object, without the outer WG_Enable or Priority keys the rig's
  // entry has.
  return Json::parse(R"({"WireGuard": {
    "WG_Enable": "1", "WG_Client_IPaddr": "10.0.0.2", "WG_Client_Privatekey": "cHJpdmF0ZQ==",
    "WG_Server_Publickey": "c2VydmVy", "WG_Presharedkey": "null", "WG_Allow_IP": "192.168.50.0/24",
    "WG_SSLHost": "vpn.example.net", "WG_Port": "51820", "WG_PersistentKeepalive": "null"}})");
}

TEST(WireGuardPlan, AllowedIpsText) {
  // The allow IP always comes first, then the routes joined with commas.
  const std::vector<std::string> two = {"10.1.0.0/16", "10.2.0.0/16"};
  EXPECT_EQ(wireguard_allowed_ips("192.168.50.0/24", 0, {}), "192.168.50.0/24");
  EXPECT_EQ(wireguard_allowed_ips("192.168.50.0/24", 0, two), "192.168.50.0/24,10.1.0.0/16,10.2.0.0/16");
  EXPECT_EQ(wireguard_allowed_ips("192.168.50.0/24", 0, {"10.1.0.0/16"}), "192.168.50.0/24,10.1.0.0/16");
  EXPECT_EQ(wireguard_allowed_ips("192.168.50.0/24", 1, two), "192.168.50.0/24,0.0.0.0/1,128.0.0.0/1");
  EXPECT_EQ(wireguard_allowed_ips("192.168.50.0/24", 1, {}), "192.168.50.0/24,0.0.0.0/1,128.0.0.0/1");
  // An empty allow IP is not skipped, so the text starts with a comma.
  EXPECT_EQ(wireguard_allowed_ips("", 0, two), ",10.1.0.0/16,10.2.0.0/16");
}

TEST(WireGuardPlan, PeerWordsFollowPresharedKeyAndKeepalive) {
  struct Case {
    Json psk, keepalive;
    runner::Command words;
  };
  // head and tail are the words every peer command has; the pre-shared key words go between them
  // and the keepalive words after tail.
  const runner::Command head = {"sudo", "wg", "set", "ToKavroWG", "private-key", "mywg.key", "peer", "c2VydmVy"};
  const runner::Command tail = {"allowed-ips", "A", "endpoint", "vpn.example.net:51820"};
  auto join = [](std::initializer_list<runner::Command> parts) {
    runner::Command all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  // Only a set text adds words: "null", "", an absent field, a JSON null and the number 25 all
  // leave the key or keepalive out.
  const Case cases[] = {
      {"null", "null", join({head, tail})},
      {"", nullptr, join({head, tail})},
      {nullptr, 25, join({head, tail})},  // a number is not a set value
      {"cHNr", "null", join({head, {"preshared-key", "mywgpsk.key"}, tail})},
      {"null", "25", join({head, tail, {"persistent-keepalive", "25"}})},
      {"cHNr", "25", join({head, {"preshared-key", "mywgpsk.key"}, tail, {"persistent-keepalive", "25"}})},
  };
  for (const auto& c : cases) {
    Json entry = wireguard_entry();
    // A JSON null in a case means the field is removed, not set to null.
    if (c.psk.is_null()) entry["WireGuard"].erase("WG_Presharedkey");
    else entry["WireGuard"]["WG_Presharedkey"] = c.psk;
    entry["WireGuard"]["WG_PersistentKeepalive"] = c.keepalive;
    auto settings = read_wireguard_settings(entry);
    ASSERT_TRUE(settings.value) << c.psk << " " << c.keepalive;
    EXPECT_EQ(wireguard_peer_command(*settings.value, "A"), c.words) << c.psk << " " << c.keepalive;
  }
}

TEST(WireGuardPlan, AddressWordAndKeyFile) {
  // The address gets /24 appended, and the key file text is the key followed by one line end.
  EXPECT_EQ(wireguard_address_command("10.0.0.2"),
            (runner::Command{"sudo", "ip", "address", "add", "dev", "ToKavroWG", "10.0.0.2/24"}));
  EXPECT_EQ(key_file_text("cHJpdmF0ZQ=="), "cHJpdmF0ZQ==\n");
}

TEST(WireGuardPlan, MissingAndInvalidFields) {
  struct Case {
    const char* field;
    Json value;  // null: remove the field
    FieldFault fault;
  };
  // A field of the wrong type (number, array) counts as Missing, not Invalid; Invalid is kept for
  // texts holding a line end, carriage return or NUL.
  const Case cases[] = {
      {"WG_Client_IPaddr", nullptr, {Kind::Missing, "WG_Client_IPaddr"}},
      {"WG_Client_Privatekey", 7, {Kind::Missing, "WG_Client_Privatekey"}},
      {"WG_Server_Publickey", nullptr, {Kind::Missing, "WG_Server_Publickey"}},
      {"WG_Allow_IP", nullptr, {Kind::Missing, "WG_Allow_IP"}},
      {"WG_SSLHost", Json::array(), {Kind::Missing, "WG_SSLHost"}},
      {"WG_Port", 51820, {Kind::Missing, "WG_Port"}},
      {"WG_Client_Privatekey", "a\nb", {Kind::Invalid, "WG_Client_Privatekey"}},
      {"WG_Presharedkey", "cHNr\r", {Kind::Invalid, "WG_Presharedkey"}},
      {"WG_Allow_IP", "10.0.0.0/24\n", {Kind::Invalid, "WG_Allow_IP"}},
      // Found by fuzzing: a NUL would cut the command word short.
      {"WG_PersistentKeepalive", std::string("25\0 x", 5), {Kind::Invalid, "WG_PersistentKeepalive"}},
  };
  for (const auto& c : cases) {
    Json entry = wireguard_entry();
    if (c.value.is_null()) entry["WireGuard"].erase(c.field);
    else entry["WireGuard"][c.field] = c.value;
    auto settings = read_wireguard_settings(entry);
    EXPECT_FALSE(settings.value) << c.field;
    EXPECT_EQ(settings.fault, c.fault) << c.field;
  }
  // Both an empty JSON value and an entry without a "WireGuard" object report the kind itself as
  // missing.
  EXPECT_EQ(read_wireguard_settings(Json()).fault, (FieldFault{Kind::Missing, "WireGuard"}));
  EXPECT_EQ(read_wireguard_settings(Json{{"WG_Enable", "1"}}).fault, (FieldFault{Kind::Missing, "WireGuard"}));
}

// --- OpenVPN ----------------------------------------------------------------

Json openvpn_entry() {
  return Json::parse(R"({"OpenVPN": {
    "OPV_Enable": "1", "OPV_Proto_UDP": "1", "OPV_Proto_TCP": "null", "OPV_UDP": "1194", "OPV_TCP": "443",
    "OPV_SSLHost": "vpn.example.net", "OPV_Hash": "SHA256", "OPV_Cipher": "AES-256-GCM",
    "OPV_User": "alice", "OPV_Password": "secret", "OPV_CA": "", "OPV_CERT": "null", "OPV_KEY": "null"}})");
}

OpenVpnSettings openvpn_settings(const Json& entry = openvpn_entry()) {
  // A failed read is recorded as a test failure but still returns default settings, so the calling
  // test keeps going and shows its own mismatch too.
  auto settings = read_openvpn_settings(entry, Json{{"WireGuard", {{"WG_Allow_IP", "192.168.50.0/24"}}}});
  EXPECT_TRUE(settings.value) << (settings.fault ? fault_message(*settings.fault) : "");
  return settings.value.value_or(OpenVpnSettings{});
}

// 14 lines, from the leading empty line to nobind, shared by every layout below.
const std::string kOvpnHead =
    "\n"
    "    client\n"
    "    dev-type tun\n"
    "    dev ToKavroOV\n"
    "    proto udp\n"
    "    remote vpn.example.net 1194\n"
    "    ping 10\n"
    "    ping-exit 20\n"
    "    auth SHA256\n"
    "    cipher AES-256-GCM\n"
    "    data-ciphers AES-256-GCM\n"
    "    data-ciphers-fallback AES-256-GCM\n"
    "    resolv-retry infinite\n"
    "    nobind\n";

TEST(OpenVpnConfig, Layouts) {
  struct Case {
    const char* name;
    int route_all;
    std::vector<std::string> routes;
    Json ca, cert, key;
    std::string after_head;
  };
  // The first route follows "    route " on its own line and later routes start unindented, with
  // an empty line after the last; each block closes with its tag and the blocks end with an empty
  // line; "null" means no block for CERT and KEY but is content for CA.
  const Case cases[] = {
      {"plain: 18 lines", 0, {}, "", "null", "null",
       "    \n"
       "    \n"
       "    auth-user-pass\n"
       "    \n"},
      {"two routes, all blocks", 0, {"10.1.0.0/16", "10.2.0.0/16"}, "CA1\nCA2", "CERT", "KEY",
       "    \n"
       "    route 10.1.0.0/16\n"
       "route 10.2.0.0/16\n"
       "\n"
       "    auth-user-pass\n"
       "    <ca>\n"
       "CA1\nCA2\n"
       "</ca>\n"
       "<cert>\n"
       "CERT\n"
       "</cert>\n"
       "<key>\n"
       "KEY\n"
       "</key>\n"
       "\n"},
      {"one route", 0, {"10.1.0.0/16"}, "", "null", "null",
       "    \n"
       "    route 10.1.0.0/16\n"
       "\n"
       "    auth-user-pass\n"
       "    \n"},
      {"route-all", 1, {}, "", "null", "null",
       "    redirect-gateway def1\n"
       "    \n"
       "    auth-user-pass\n"
       "    \n"},
      {"route-all with routes", 1, {"10.1.0.0/16", "10.2.0.0/16"}, "", "", "",
       "    redirect-gateway def1\n"
       "    route 10.1.0.0/16\n"
       "route 10.2.0.0/16\n"
       "\n"
       "    auth-user-pass\n"
       "    \n"},
      {"only the key", 0, {}, "", "null", "KEY",
       "    \n"
       "    \n"
       "    auth-user-pass\n"
       "    <key>\n"
       "KEY\n"
       "</key>\n"
       "\n"},
      {"CA \"null\" is content, value ending with a line end", 0, {}, "null", "CERT\n", nullptr,
       "    \n"
       "    \n"
       "    auth-user-pass\n"
       "    <ca>\n"
       "null\n"
       "</ca>\n"
       "<cert>\n"
       "CERT\n"
       "\n"
       "</cert>\n"
       "\n"},
  };
  for (const auto& c : cases) {
    Json entry = openvpn_entry();
    entry["OpenVPN"]["OPV_CA"] = c.ca;
    entry["OpenVPN"]["OPV_CERT"] = c.cert;
    entry["OpenVPN"]["OPV_KEY"] = c.key;
    EXPECT_EQ(openvpn_config_text(openvpn_settings(entry), c.route_all, c.routes), kOvpnHead + c.after_head)
        << c.name;
  }
}

TEST(OpenVpnConfig, PlainFileHasEighteenLines) {
  // 14 lines of head plus four: the empty redirect line, the empty route line, auth-user-pass and
  // the empty block line, which ends the file as "    \n".
  std::string text = openvpn_config_text(openvpn_settings(), 0, {});
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 18);
  EXPECT_EQ(text.substr(text.size() - 5), "    \n");
}

TEST(OpenVpnConfig, ProtocolFollowsTheUdpFlagAlone) {
  struct Case {
    Json udp_flag, tcp_flag;
    const char* line;
  };
  // Only the text "1" in OPV_Proto_UDP picks UDP and port 1194; "0", "null", "", an absent field
  // and the number 1 all give TCP and OPV_TCP, and the TCP flag itself is never consulted.
  const Case cases[] = {
      {"1", "null", "    proto udp\n    remote vpn.example.net 1194\n"},
      {"0", "1", "    proto udp\n    remote vpn.example.net 1194\n"},
      {"null", "1", "    proto tcp\n    remote vpn.example.net 443\n"},
      {"", "1", "    proto tcp\n    remote vpn.example.net 443\n"},
      {nullptr, "null", "    proto tcp\n    remote vpn.example.net 443\n"},
      {1, "1", "    proto tcp\n    remote vpn.example.net 443\n"},
  };
  for (const auto& c : cases) {
    Json entry = openvpn_entry();
    if (c.udp_flag.is_null()) entry["OpenVPN"].erase("OPV_Proto_UDP");
    else entry["OpenVPN"]["OPV_Proto_UDP"] = c.udp_flag;
    entry["OpenVPN"]["OPV_Proto_TCP"] = c.tcp_flag;
    std::string text = openvpn_config_text(openvpn_settings(entry), 0, {});
    EXPECT_NE(text.find(c.line), std::string::npos) << c.udp_flag;
  }
}

TEST(OpenVpnConfig, CredentialsTextIsTwoLinesUnchanged) {
  Json entry = openvpn_entry();
  // Blanks, dollar signs, backticks, backslashes and quotes pass into the credentials text
  // unchanged, one line each.
  entry["OpenVPN"]["OPV_User"] = "al ice$HOME";
  entry["OpenVPN"]["OPV_Password"] = "p$a`id`\\n\"'";
  EXPECT_EQ(openvpn_auth_text(openvpn_settings(entry)), "al ice$HOME\np$a`id`\\n\"'\n");
}

TEST(OpenVpnConfig, MissingAndInvalidFields) {
  struct Case {
    const char* field;
    Json value;  // null: remove the field
    FieldFault fault;
  };
  // As for WireGuard, a non-text value counts as Missing; OPV_UDP is required because the entry
  // picks UDP.
  const Case cases[] = {
      {"OPV_SSLHost", nullptr, {Kind::Missing, "OPV_SSLHost"}},
      {"OPV_UDP", nullptr, {Kind::Missing, "OPV_UDP"}},  // UDP chosen
      {"OPV_Hash", 1, {Kind::Missing, "OPV_Hash"}},
      {"OPV_Cipher", nullptr, {Kind::Missing, "OPV_Cipher"}},
      {"OPV_User", nullptr, {Kind::Missing, "OPV_User"}},
      {"OPV_Password", nullptr, {Kind::Missing, "OPV_Password"}},
      {"OPV_Cipher", "AES-256-GCM\n    script-security 2\n    up /tmp/x", {Kind::Invalid, "OPV_Cipher"}},
      {"OPV_SSLHost", "h\r", {Kind::Invalid, "OPV_SSLHost"}},
      {"OPV_Password", std::string("pw\0x", 4), {Kind::Invalid, "OPV_Password"}},
      {"OPV_CA", "CA\n</ca>\nscript-security 2", {Kind::Invalid, "OPV_CA"}},
      {"OPV_CERT", "<ca>", {Kind::Invalid, "OPV_CERT"}},
      {"OPV_KEY", "K</key>", {Kind::Invalid, "OPV_KEY"}},
  };
  for (const auto& c : cases) {
    Json entry = openvpn_entry();
    if (c.value.is_null()) entry["OpenVPN"].erase(c.field);
    else entry["OpenVPN"][c.field] = c.value;
    auto settings = read_openvpn_settings(entry, Json());
    EXPECT_FALSE(settings.value) << c.field;
    EXPECT_EQ(settings.fault, c.fault) << c.field;
  }
  // The port of the protocol not chosen is not needed.
  Json entry = openvpn_entry();
  // With UDP chosen the TCP port can be absent and reading still succeeds.
  entry["OpenVPN"].erase("OPV_TCP");
  EXPECT_TRUE(read_openvpn_settings(entry, Json()).value);
  EXPECT_EQ(read_openvpn_settings(Json(), Json()).fault, (FieldFault{Kind::Missing, "OpenVPN"}));
}

TEST(OpenVpnConfig, AllowIpComesFromTheWireGuardEntry) {
  // allow_ip comes only from the second argument; an empty value or one without WG_Allow_IP gives
  // the empty text.
  EXPECT_EQ(read_openvpn_settings(openvpn_entry(), Json()).value->allow_ip, "");
  EXPECT_EQ(read_openvpn_settings(openvpn_entry(), Json{{"WireGuard", Json::object()}}).value->allow_ip, "");
  EXPECT_EQ(
      read_openvpn_settings(openvpn_entry(), Json{{"WireGuard", {{"WG_Allow_IP", "192.168.50.0/24"}}}}).value->allow_ip,
      "192.168.50.0/24");
  // A WG_Allow_IP with a line break fails the OpenVPN read and is reported under the WireGuard
  // field's name.
  EXPECT_EQ(read_openvpn_settings(openvpn_entry(), Json{{"WireGuard", {{"WG_Allow_IP", "1.0.0.0/8\nx"}}}}).fault,
            (FieldFault{Kind::Invalid, "WG_Allow_IP"}));
}

// --- IPsec ------------------------------------------------------------------

TEST(IpsecConfig, RightSubnetText) {
  using Opt = std::optional<std::string>;
  struct Case {
    Opt subnet, mask;
    std::string combined;
    int route_all;
    std::string expected;
  };
  const std::string combined = "192.168.1.0/24,10.1.0.0/16";
  const Case cases[] = {
      {"192.168.1.0", "255.255.255.0", combined, 0, "192.168.1.0/24"},
      {"192.168.1.0", "255.255.255.128", combined, 0, "192.168.1.0/25"},
      {"192.168.1.0", "0.0.0.0", combined, 0, "192.168.1.0/0"},
      {"192.168.1.0", std::nullopt, combined, 0, combined},
      {"192.168.1.0", "", combined, 0, combined},
      {std::nullopt, "255.255.255.0", combined, 0, combined},
      {"", "255.255.255.0", ",10.1.0.0/16", 0, ",10.1.0.0/16"},
      {std::nullopt, std::nullopt, "", 0, ""},
      {"192.168.1.0", "255.255.255.0", combined, 1, "0.0.0.0/0"},
      {std::nullopt, std::nullopt, combined, 1, "0.0.0.0/0"},
      {"192.168.1.0", "garbage", combined, 1, "0.0.0.0/0"},
  };
  for (const auto& c : cases) {
    auto text = right_subnet_text(c.subnet, c.mask, c.combined, c.route_all);
    EXPECT_EQ(text.value, c.expected) << c.subnet.value_or("-") << " " << c.mask.value_or("-");
  }
  // An unparsable mask, a subnet holding a line break and a combined text holding one are each
  // reported under their own field.
  EXPECT_EQ(right_subnet_text("192.168.1.0", "255.255.x.0", combined, 0).fault,
            (FieldFault{Kind::Invalid, "IPS_RightMask"}));
  EXPECT_EQ(right_subnet_text("192.168.1.0\n    leftupdown=/tmp/x", "255.255.255.0", combined, 0).fault,
            (FieldFault{Kind::Invalid, "IPS_RightSubnet"}));
  EXPECT_EQ(right_subnet_text(std::nullopt, std::nullopt, "1.0.0.0/8\nx", 0).fault,
            (FieldFault{Kind::Invalid, "WG_Allow_IP"}));
}

using test::kIpsecClosing;
using test::kIpsecCommon;

TEST(IpsecConfig, ConfigurationTexts) {
  // 16 common lines, seven EAP lines and six closing lines make 29.
  std::string eap = ipsec_eap_config_text("bob", "vpn.example.net", "192.168.1.0/24");
  EXPECT_EQ(eap, kIpsecCommon +
                     "    leftauth=eap\n"
                     "    eap_identity=bob\n"
                     "    left=%defaultroute\n"
                     "    leftsourceip=%config\n"
                     "    right=vpn.example.net\n"
                     "    rightsubnet=192.168.1.0/24\n"
                     "    rightauth=pubkey\n" +
                     kIpsecClosing);
  EXPECT_EQ(std::count(eap.begin(), eap.end(), '\n'), 29);

  // The PSK variant has six lines of its own, one fewer than EAP, so 28 in all.
  std::string psk = ipsec_psk_config_text("vpn.example.net", "192.168.1.0/24");
  EXPECT_EQ(psk, kIpsecCommon +
                     "    left=%defaultroute\n"
                     "    leftsourceip=%config\n"
                     "    leftauth=psk\n"
                     "    right=vpn.example.net\n"
                     "    rightsubnet=192.168.1.0/24\n"
                     "    rightauth=psk\n" +
                     kIpsecClosing);
  EXPECT_EQ(std::count(psk.begin(), psk.end(), '\n'), 28);
}

TEST(IpsecConfig, SecretEntries) {
  // ID, a colon, the type, the secret in double quotes unchanged, a trailing tag ending in _PSK
  // for both types, then an empty line.
  EXPECT_EQ(ipsec_secret_entry("bob", "EAP", "p$`\\w"), "bob : EAP \"p$`\\w\" # ToKavroIPsecKey_PSK\n\n");
  EXPECT_EQ(ipsec_secret_entry("vpn.example.net", "PSK", ""), "vpn.example.net : PSK \"\" # ToKavroIPsecKey_PSK\n\n");
}

Json ipsec_entry() {
  return Json::parse(R"({"IPsec": {
    "IPS_Enable": "1", "IPS_Type": ["IKEv2 EAP", "IKEv1/v2"], "IPS_SSLHost": "vpn.example.net",
    "IPS_PSK": "psk", "IPS_User": "bob", "IPS_Password": "pw", "IPS_RightSubnet": "192.168.1.0",
    "IPS_RightMask": "255.255.255.0", "IPS_EAP_SAN": "", "IPS_RootCA": ""}})");
}

TEST(IpsecConfig, TypeMustBeAnArrayHoldingIkev1v2) {
  struct Case {
    Json type;
    bool offered;
  };
  // The type must be an array holding exactly "IKEv1/v2"; an empty array, a plain string, a
  // trailing blank, lower case or an absent field all say no.
  const Case cases[] = {
      {Json::array({"IKEv2 EAP", "IKEv1/v2"}), true}, {Json::array({"IKEv1/v2"}), true},
      {Json::array(), false},                         {"IKEv1/v2", false},
      {Json::array({"IKEv1/v2 "}), false},            {Json::array({"ikev1/v2"}), false},
      {nullptr, false},
  };
  for (const auto& c : cases) {
    Json entry = ipsec_entry();
    if (c.type.is_null()) entry["IPsec"].erase("IPS_Type");
    else entry["IPsec"]["IPS_Type"] = c.type;
    EXPECT_EQ(offers_ikev1v2(entry), c.offered) << c.type;
  }
  EXPECT_FALSE(offers_ikev1v2(Json()));
}

TEST(IpsecConfig, SubjectAlternativeNameReplacesTheHostOfEapOnly) {
  struct Case {
    Json san;
    bool replaces;
  };
  // The SAN replaces the host in right= only when it is set and differs from the host; the empty
  // text, an absent field or the host itself leave right= as the host.
  const Case cases[] = {{"", false}, {nullptr, false}, {"vpn.example.net", false}, {"gw.example.net", true}};
  for (const auto& c : cases) {
    Json entry = ipsec_entry();
    if (c.san.is_null()) entry["IPsec"].erase("IPS_EAP_SAN");
    else entry["IPsec"]["IPS_EAP_SAN"] = c.san;
    auto plan = plan_ipsec_eap(entry, "", 0);
    ASSERT_TRUE(plan.value) << c.san;
    const char* host = c.replaces ? "gw.example.net" : "vpn.example.net";
    EXPECT_NE(plan.value->config_text.find(std::string("    right=") + host + "\n"), std::string::npos) << c.san;
    EXPECT_EQ(plan.value->san.has_value(), c.replaces) << c.san;
    // Even when the SAN replaces the host, the EAP secret entry still starts with the user as its
    // ID.
    EXPECT_EQ(plan.value->secret_entry.rfind("bob : EAP ", 0), 0u);
    // The PSK plan ignores the SAN and always uses the host.
    EXPECT_NE(plan_ipsec_psk(entry, "", 0).value->config_text.find("    right=vpn.example.net\n"), std::string::npos);
  }
  EXPECT_EQ(san_message("gw.example.net", "vpn.example.net"),
            "Subject alternative name gw.example.net is different from Tamblix server vpn.example.net, connect to "
            "gw.example.net");
}

TEST(IpsecConfig, PresharedKeyAbsentNullOrEmptyGivesEmptyQuotes) {
  // Unlike a number in IPS_PSK, which counts as Missing, an absent, null or empty key still gives
  // a plan with empty quotes.
  for (const char* how : {"absent", "null", "empty"}) {
    Json entry = ipsec_entry();
    if (how == std::string("absent")) entry["IPsec"].erase("IPS_PSK");
    else entry["IPsec"]["IPS_PSK"] = how == std::string("null") ? Json(nullptr) : Json("");
    auto plan = plan_ipsec_psk(entry, "", 0);
    ASSERT_TRUE(plan.value) << how;
    EXPECT_EQ(plan.value->secret_entry, "vpn.example.net : PSK \"\" # ToKavroIPsecKey_PSK\n\n") << how;
  }
}

TEST(IpsecConfig, MissingAndInvalidFields) {
  struct Case {
    bool eap;
    const char* field;
    Json value;  // null: remove the field
    FieldFault fault;
  };
  // eap picks which plan is built; the PSK plan uses IPS_SSLHost as its secret ID, so an empty or
  // blank-holding host is rejected there.
  const Case cases[] = {
      {true, "IPS_SSLHost", nullptr, {Kind::Missing, "IPS_SSLHost"}},
      {true, "IPS_User", nullptr, {Kind::Missing, "IPS_User"}},
      {true, "IPS_Password", Json::array(), {Kind::Missing, "IPS_Password"}},
      {false, "IPS_SSLHost", 3, {Kind::Missing, "IPS_SSLHost"}},
      {false, "IPS_PSK", 1234, {Kind::Missing, "IPS_PSK"}},
      {true, "IPS_User", "bob\n    leftupdown=/tmp/x", {Kind::Invalid, "IPS_User"}},
      {true, "IPS_Password", "pw\" : PSK \"x", {Kind::Invalid, "IPS_Password"}},
      {true, "IPS_Password", "pw\n", {Kind::Invalid, "IPS_Password"}},
      {true, "IPS_EAP_SAN", "gw\n    leftupdown=/tmp/x", {Kind::Invalid, "IPS_EAP_SAN"}},
      {true, "IPS_RightMask", "255.255.255.zero", {Kind::Invalid, "IPS_RightMask"}},
      {false, "IPS_PSK", "k\"", {Kind::Invalid, "IPS_PSK"}},
      {false, "IPS_SSLHost", "h\r\n", {Kind::Invalid, "IPS_SSLHost"}},
      {false, "IPS_RightSubnet", "1.2.3.0\n", {Kind::Invalid, "IPS_RightSubnet"}},
      // Found by fuzzing: the ID of a secret entry must stay one token, or
      // the secret goes to other IDs of the machine's other connections.
      {false, "IPS_SSLHost", "vpn.example.net %any", {Kind::Invalid, "IPS_SSLHost"}},
      {false, "IPS_SSLHost", "", {Kind::Invalid, "IPS_SSLHost"}},
      {true, "IPS_User", "include /etc/ipsec.d/*.secrets", {Kind::Invalid, "IPS_User"}},
      {true, "IPS_User", "bob\" : PSK \"x", {Kind::Invalid, "IPS_User"}},
      {true, "IPS_User", "bob#", {Kind::Invalid, "IPS_User"}},
  };
  for (const auto& c : cases) {
    Json entry = ipsec_entry();
    if (c.value.is_null()) entry["IPsec"].erase(c.field);
    else entry["IPsec"][c.field] = c.value;
    auto fault = c.eap ? plan_ipsec_eap(entry, "", 0).fault : plan_ipsec_psk(entry, "", 0).fault;
    EXPECT_EQ(fault, c.fault) << c.field;
  }
  // Both an absent IPsec object and a non-object value report the kind itself as missing.
  EXPECT_EQ(plan_ipsec_eap(Json(), "", 0).fault, (FieldFault{Kind::Missing, "IPsec"}));
  EXPECT_EQ(plan_ipsec_psk(Json{{"IPsec", "x"}}, "", 0).fault, (FieldFault{Kind::Missing, "IPsec"}));
}

TEST(IpsecConfig, RootCertificateOnlyWhenNotEmpty) {
  Json entry = ipsec_entry();
  // The empty text, like an absent field, gives no root certificate; only a non-empty text is
  // carried through unchanged.
  EXPECT_FALSE(plan_ipsec_eap(entry, "", 0).value->root_ca);
  entry["IPsec"].erase("IPS_RootCA");
  EXPECT_FALSE(plan_ipsec_eap(entry, "", 0).value->root_ca);
  entry["IPsec"]["IPS_RootCA"] = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----";
  EXPECT_EQ(plan_ipsec_eap(entry, "", 0).value->root_ca, "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----");
}

}  // namespace
}  // namespace tamblix::tunnels
