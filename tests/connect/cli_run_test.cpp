// Whole `--cli` runs of the built program: the stand-in sudo and sleep first
// on PATH, a real HTTPS Digest server on loopback serving the profile, and
// standard output, the command journal and the requests compared line by line.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "fake_system.h"
#include "https_server.h"

namespace tamblix::test {
namespace {

using Json = nlohmann::ordered_json;

// Every field a set-up needs, all kinds enabled; WireGuard 3, OpenVPN 2, IPsec 1.
const char* const kFullProfile = R"({
  "0Version": "1",
  "0Teleworker_VPN_Enabled": "1",
  "0WireGuard_Sev_Enabled": "1",
  "0IPsec_Sev_Enabled": "1",
  "0OpenVPN_Sev_Enabled": "1",
  "VPN": [
    {"WireGuard": {"WG_Enable": "1", "Priority": "3", "WG_Client_IPaddr": "10.9.0.2",
                   "WG_Client_Privatekey": "cHOvufX2PQ5xFVd=", "WG_Server_Publickey": "cHVibGljLWtleQ==",
                   "WG_Presharedkey": "null", "WG_Allow_IP": "192.168.50.0/24",
                   "WG_SSLHost": "vpn.example.net", "WG_Port": "51820", "WG_PersistentKeepalive": "null"}},
    {"IPsec": {"IPS_Enable": "1", "Priority": "1", "IPS_Type": ["IKEv2 EAP", "IKEv1/v2"],
               "IPS_SSLHost": "vpn.example.net", "IPS_PSK": "psk-secret", "IPS_User": "alice",
               "IPS_Password": "eap-secret", "IPS_RightSubnet": "192.168.10.0",
               "IPS_RightMask": "255.255.255.0"}},
    {"OpenVPN": {"OPV_Enable": "1", "Priority": 2, "OPV_Proto_UDP": "1", "OPV_UDP": "1194", "OPV_TCP": "443",
                 "OPV_SSLHost": "vpn.example.net", "OPV_Hash": "SHA256", "OPV_Cipher": "AES-256-GCM",
                 "OPV_User": "alice", "OPV_Password": "ovpn-secret", "OPV_CA": "CA"}}
  ]
})";

// Changes to kFullProfile: a JSON pointer and its new value (discarded = remove).
using Patch = std::vector<std::pair<std::string, Json>>;
// A discarded value marks a patch entry as a removal. full_profile checks it with is_discarded,
// and no value parsed from a profile is ever discarded, so it cannot be confused with a real
// replacement value.
const Json kRemove = Json(Json::value_t::discarded);

// kFullProfile is parsed afresh on each call, so one case's patch never affects another.
// ordered_json keeps the text's key order, so the served profile lists its keys as written.
std::string full_profile(const Patch& patch) {
  Json document = Json::parse(kFullProfile);
  for (const auto& [pointer, value] : patch) {
    // For "/VPN/1/IPsec/IPS_RightMask", a removal erases the key "IPS_RightMask" from the object
    // at "/VPN/1/IPsec". Any other value is assigned through the pointer whatever its JSON type,
    // which is how WrongTypes puts an array and a number where texts are expected.
    Json::json_pointer at(pointer);
    if (value.is_discarded()) document.at(at.parent_pointer()).erase(at.back());
    else document[at] = value;
  }
  // dump() without an indent gives the compact one-line text that the server then serves as the
  // login answer.
  return document.dump();
}

// Probe answers of the stand-in sudo.
const std::string kWireGuardUp = "when ip a show ToKavroWG\n  exit 0\n";
// There is no "times" limit here, so every probe of ToKavroOV finds the device, both the set-up's
// own wait and the procedure's check after "sleep 3".
const std::string kOpenVpnUp = "when ip a show ToKavroOV\n  exit 0\n";
// The set-up's own wait finds the device; the probe after it does not.
const std::string kOpenVpnGoneAgain = "when ip a show ToKavroOV\n  exit 0\n  times 1\n";
// Every ipsec status query gets an ESTABLISHED line, so cases that use this rule alone expect the
// first attempt, the EAP one, to be reported connected.
const std::string kEapUp = "when ipsec status\n  stdout ToKavroIPsec[1]: ESTABLISHED 1 second ago, 10.0.0.2...1.2.3.4\n";
// With "times 1", only the first status query gets the CONNECTING answer. In kEapDown + kEapUp,
// the second query, made after the IKEv1/v2 restart, falls to the ESTABLISHED rule, which is the
// order IpsecFallbackUp expects.
const std::string kEapDown =
    "when ipsec status\n  stdout Security Associations (0 up, 1 connecting):\n"
    "  stdout ToKavroIPsec[1]: CONNECTING, 10.0.0.2[%any]...1.2.3.4\n  times 1\n";
// No status answer is ever ESTABLISHED, so both the EAP and the IKEv1/v2 attempts fail and a final
// "sudo ipsec stop" follows.
const std::string kIpsecNeverUp = "when ipsec status\n  stdout ToKavroIPsec[1]: CONNECTING\n";

// The test puts these three lines before each case's out, so even the runs that stop at the
// parameter check must print them first.
const std::vector<std::string> kStartLines = {
    "wireguard is already installed. (O)",
    "openvpn is already installed. (O)",
    "strongswan is already installed. (O)",
};
// The prompt ends without a line feed, so the next output joins it on one line. CodeTyped expects
// kPrompt directly followed by "Start Auto VPN ...", while end of input leaves kPrompt as its own
// line.
const char* const kPrompt = "Enter the 6-digit OTP sent to your email: ";

// What the procedure itself runs, and one mark of each set-up reaching its
// start command; the set-ups' files and words are their own tests' business.
bool procedure_command(const std::string& line) {
  // Heads are matched as prefixes, so any other journal line, such as the set-ups' chmod, wg or
  // route commands, is dropped. The journal check therefore covers only the order and count of
  // these procedure steps.
  for (const char* head : {"sleep ", "sudo ip a show ", "sudo ipsec status", "sudo ip link del ", "sudo pkill openvpn",
                           "sudo ipsec stop", "sudo ipsec start", "sudo ip link add ", "sudo openvpn "}) {
    // rfind(head, 0) can only match at position 0, so this is a prefix test that never scans the
    // whole line.
    if (line.rfind(head, 0) == 0) return true;
  }
  // Lines matching none of the heads are dropped from the compared journal.
  return false;
}

// The journal compares each command as its words joined by single spaces. kWgDel is the
// run_errors_discarded call at the head of connect_wireguard, and kWgAdd is its "ip link add"
// call, which is reached only after the settings read without a fault.
const std::string kWgDel = "sudo ip link del dev ToKavroWG";
const std::string kWgAdd = "sudo ip link add dev ToKavroWG type wireguard";
const std::string kWgProbe = "sudo ip a show ToKavroWG";
const std::string kOvKill = "sudo pkill openvpn";
// OpenVpnNotAvailable, UpWithoutAnySubnet and WrongTypesAuto all leave this line out: an entry
// that is disabled or lacks its fields never reaches the start command, yet the wait and the probe
// still run.
const std::string kOvStart = "sudo openvpn --config ToKavro.ovpn --auth-user-pass ToKavro.auth --daemon";
const std::string kOvProbe = "sudo ip a show ToKavroOV";
const std::string kIpsecStop = "sudo ipsec stop";
const std::string kIpsecStart = "sudo ipsec start --conf ./ToKavro.conf";
const std::string kIpsecStatus = "sudo ipsec status";

// One row describes a whole run of the program: its words, what the server and FakeSystem answer,
// and the three records that are compared afterwards.
struct RunCase {
  std::string name;
  // "{closed_port}" is replaced as well, through the same fill as "{port}".
  std::vector<std::string> args;  // after the program; "{port}" is replaced
  // When this is empty, the server is given no profile to serve. The cases that use it fail before
  // the profile matters.
  std::string profile;            // the login answer
  // Rule texts for FakeSystem, concatenated when more than one applies. Cases that expect every
  // tunnel to stay down pass "".
  std::string scenario;
  std::string input;              // standard input; "{code}" is a code the server admits
  // A line ending in "*" matches any line that starts with the text before the "*".
  std::vector<std::string> out;   // after the start-up lines; "{code}" replaced
  // Only the lines that procedure_command keeps, in the order they ran.
  std::vector<std::string> journal;
  std::vector<std::string> requests;  // "script?query"
  // Only the three parameter-check cases expect 1. The wrong-shape profiles and the failed logins
  // all end with status 0.
  int exit_status = 0;
};

// A plain username with a password. Extra words such as "-t WireGuard", "-f" or "--debug" come
// after the login words.
std::vector<std::string> password_login(std::vector<std::string> extra = {}) {
  std::vector<std::string> args{"--cli", "-s", "127.0.0.1", "-P", "{port}", "-u", "alice", "-p", "s3cret"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

std::vector<std::string> code_login(std::vector<std::string> extra = {}) {
  std::vector<std::string> args{"--cli", "-s", "127.0.0.1", "-P", "{port}", "-u", "alice@example.com"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// The lines up to the profile, for a password login that is admitted.
std::vector<std::string> logged_in(std::vector<std::string> rest) {
  // Every admitted password login prints these three lines before the profile is used, and every
  // such run closes with the completion line.
  std::vector<std::string> lines{"Starting New VPN Connection...", "Start Auto VPN ... Authentication...",
                                 "Server Certificate Verification Successful."};
  lines.insert(lines.end(), rest.begin(), rest.end());
  lines.push_back("VPN connection attempt completed.");
  return lines;
}

// The password login appears as its script with an empty query, since the test joins script and
// query with "?".
const std::string kLogin = "norv_autovpn.cgi?";
// This is the last line of every run that gets past the parameter check, including the cancelled
// code logins and the unreachable server.
const char* const kDone = "VPN connection attempt completed.";

// The table is built on each call; ValuesIn copies the rows into the parameter generator.
std::vector<RunCase> cases() {
  // With an empty VPN list, every priority reads 0 and Auto mode skips all three kinds, as
  // Auto000Debug traces.
  const std::string minimal_auto = R"({"0Version": "1", "VPN": []})";
  // The only entry is OpenVPN with priority -1. Auto mode still tries it ("Attempting OpenVPN
  // (Priority=-1)..."), but the entry lacks its fields, so the result is "OpenVPN is not
  // available.".
  const std::string negative_only = R"({"0Version": "1", "VPN": [{"OpenVPN": {"Priority": "-1"}}]})";
  // WireGuard 1, IPsec 2, OpenVPN 2. Auto122 shows the try order IPsec, OpenVPN, WireGuard: the
  // higher number goes first, and at equal numbers IPsec comes before OpenVPN.
  const Patch auto_122 = {{"/VPN/0/WireGuard/Priority", "1"}, {"/VPN/1/IPsec/Priority", "2"},
                          {"/VPN/2/OpenVPN/Priority", "2"}};
  // WireGuard gets the text "0" and OpenVPN the number 0, and both read as 0. That leaves IPsec,
  // at priority 1, as the only kind Auto mode tries.
  const Patch only_ipsec = {{"/VPN/0/WireGuard/Priority", "0"}, {"/VPN/2/OpenVPN/Priority", 0}};
  const Patch open_mask = {{"/VPN/1/IPsec/IPS_RightMask", "0.0.0.0"}};
  // Rows fill RunCase in field order. A row that leaves out exit_status keeps its default of 0.
  return {
      // --- before any request ---
      {"MissingServer", {"--cli", "-u", "alice", "-p", "s3cret"}, "", "", "",
       {"Missing parameters. Please provide -s <server> -u <username> -p <password> or use email-based OTP."}, {},
       {}, 1},
      {"PasswordRequiredForPlainUser", {"--cli", "-s", "127.0.0.1", "-P", "{port}", "-u", "alice", "-p", ""}, "",
       "", "", {"Missing parameters. Please provide -s <server> -u <username> -p <password> or use email-based OTP."},
       {}, {}, 1},
      {"PasswordRequiredWhenNotQuiteAnAddress", {"--cli", "-s", "127.0.0.1", "-P", "{port}", "-u", "alice@example.c"},
       "", "", "",
       {"Missing parameters. Please provide -s <server> -u <username> -p <password> or use email-based OTP."}, {},
       {}, 1},

      // --- the login paths ---
      {"CodeTyped", code_login({"-t", "WireGuard"}), full_profile({}), kWireGuardUp, "{code}\n",
       {"Starting New VPN Connection...", "Server Certificate Verification Successful.",
        "Sent 6-digit login code to: alice@example.com",
        std::string(kPrompt) + "Start Auto VPN ... Authentication...", "Server Certificate Verification Successful.",
        "Trying to connect via WireGuard...", "==> WireGuard VPN connected !!",
        "==> Remote Subnet: 192.168.50.0/24", kDone},
       {kWgDel, kWgAdd, kWgProbe},
       {"norv_autovpnotp.cgi?mail=alice@example.com", "norv_autovpnotp.cgi?code={code}"}},
      {"CodeEmptyLineCancels", code_login(), full_profile({}), "", "\n",
       {"Starting New VPN Connection...", "Server Certificate Verification Successful.",
        "Sent 6-digit login code to: alice@example.com", std::string(kPrompt) + kDone},
       {}, {"norv_autovpnotp.cgi?mail=alice@example.com"}},
      {"CodeEndOfInputCancels", code_login(), full_profile({}), "", "",
       {"Starting New VPN Connection...", "Server Certificate Verification Successful.",
        "Sent 6-digit login code to: alice@example.com", kPrompt, kDone},
       {}, {"norv_autovpnotp.cgi?mail=alice@example.com"}},
      {"WrongPassword", {"--cli", "-s", "127.0.0.1", "-P", "{port}", "-u", "alice", "-p", "wrong"}, full_profile({}),
       "", "",
       {"Starting New VPN Connection...", "Start Auto VPN ... Authentication...",
        "Server Certificate Verification Successful.", "Error! VPN connection attempt unsuccessful.", kDone},
       {}, {}},

      // --- the Teleworker check ---
      {"TeleworkerDisabled", password_login(), full_profile({{"/0Teleworker_VPN_Enabled", "0"}}), kWireGuardUp, "",
       logged_in({"Teleworker VPN for alice is Disabled."}), {}, {kLogin}},
      {"TeleworkerAbsentGoesOn", password_login({"-t", "WireGuard"}),
       full_profile({{"/0Teleworker_VPN_Enabled", kRemove}}), kWireGuardUp, "",
       logged_in({"Trying to connect via WireGuard...", "==> WireGuard VPN connected !!",
                  "==> Remote Subnet: 192.168.50.0/24"}),
       {kWgDel, kWgAdd, kWgProbe}, {kLogin}},

      // --- explicit types ---
      {"WireGuardDown", password_login({"-t", "WireGuard"}), full_profile({}), "", "",
       logged_in({"Trying to connect via WireGuard...", "WireGuard VPN connection failed."}),
       {kWgDel, kWgAdd, kWgProbe, kWgDel}, {kLogin}},
      {"OpenVpnUp", password_login({"-t", "OpenVPN"}), full_profile({}), kOpenVpnUp, "",
       logged_in({"Trying to connect via OpenVPN...", "==> OpenVPN connected !!",
                  "==> Remote Subnet: 192.168.50.0/24"}),
       {kOvKill, kOvStart, kOvProbe, "sleep 3", kOvProbe}, {kLogin}},
      {"OpenVpnDown", password_login({"-t", "OpenVPN"}), full_profile({}), kOpenVpnGoneAgain, "",
       logged_in({"Trying to connect via OpenVPN...", "OpenVPN connection failed.", "OpenVPN is disconnected."}),
       {kOvKill, kOvStart, kOvProbe, "sleep 3", kOvProbe, kOvKill}, {kLogin}},
      // Its "OpenVPN is not available." is hidden; the wait and the probe follow all the same.
      {"OpenVpnNotAvailable", password_login({"-t", "OpenVPN"}), full_profile({{"/VPN/2/OpenVPN/OPV_Enable", "0"}}),
       "", "",
       logged_in({"Trying to connect via OpenVPN...", "OpenVPN connection failed.", "OpenVPN is disconnected."}),
       {kOvKill, "sleep 3", kOvProbe, kOvKill}, {kLogin}},
      {"IpsecEapUp", password_login({"-t", "IPsec"}), full_profile({}), kEapUp, "",
       logged_in({"Trying to connect via IPsec (EAP)...", "==> IPsec (IKEv2 EAP) VPN connected !!",
                  "==> Remote Subnet: 192.168.10.0/24"}),
       {kIpsecStop, kIpsecStart, "sleep 2", kIpsecStatus}, {kLogin}},
      {"IpsecFallbackUp", password_login({"-t", "IPsec"}), full_profile({}), kEapDown + kEapUp, "",
       logged_in({"Trying to connect via IPsec (EAP)...", "EAP connection failed. Trying IPsec (IKEv1/v2)...",
                  "==> IPsec (IKEv1/v2) VPN connected !!", "==> Remote Subnet: 192.168.10.0/24"}),
       {kIpsecStop, kIpsecStart, "sleep 2", kIpsecStatus, kIpsecStop, kIpsecStart, "sleep 2", kIpsecStatus},
       {kLogin}},
      {"IpsecDownBothWays", password_login({"-t", "IPsec"}), full_profile({}), kIpsecNeverUp, "",
       logged_in({"Trying to connect via IPsec (EAP)...", "EAP connection failed. Trying IPsec (IKEv1/v2)...",
                  "IPsec (IKEv1/v2) connection failed."}),
       {kIpsecStop, kIpsecStart, "sleep 2", kIpsecStatus, kIpsecStop, kIpsecStart, "sleep 2", kIpsecStatus,
        kIpsecStop},
       {kLogin}},
      // The explicit form falls back to the combined list for a /0 mask...
      {"IpsecExplicitOpenMask", password_login({"-t", "IPsec"}), full_profile(open_mask), kEapUp, "",
       logged_in({"Trying to connect via IPsec (EAP)...", "==> IPsec (IKEv2 EAP) VPN connected !!",
                  "==> Remote Subnet: 192.168.50.0/24"}),
       {kIpsecStop, kIpsecStart, "sleep 2", kIpsecStatus}, {kLogin}},
      // ...Auto mode shows it.
      {"IpsecAutoOpenMask", password_login(), full_profile([&] {
         // The two patches are merged into one. Their pointers differ, so the order in which they
         // are applied does not change the profile.
         Patch patch = only_ipsec;
         patch.insert(patch.end(), open_mask.begin(), open_mask.end());
         return patch;
       }()),
       kEapDown + kEapUp, "",
       logged_in({"Trying to connect via IPsec (EAP)...", "EAP connection failed. Trying IPsec (IKEv1/v2) (Priority=1)...",
                  "==> IPsec (IKEv1/v2) VPN connected !!", "==> Remote Subnet: 192.168.10.0/0"}),
       {kIpsecStop, kIpsecStart, "sleep 2", kIpsecStatus, kIpsecStop, kIpsecStart, "sleep 2", kIpsecStatus},
       {kLogin}},
      {"IpsecAutoMask24", password_login(), full_profile(only_ipsec), kEapUp, "",
       logged_in({"Trying to connect via IPsec (EAP)...", "==> IPsec (IKEv2 EAP) VPN connected !!",
                  "==> Remote Subnet: 192.168.10.0/24"}),
       {kIpsecStop, kIpsecStart, "sleep 2", kIpsecStatus}, {kLogin}},
      {"RouteAll", password_login({"-t", "WireGuard", "-f"}), full_profile({}), kWireGuardUp, "",
       logged_in({"Trying to connect via WireGuard...", "==> WireGuard VPN connected !!",
                  "==> Remote Subnet: 0.0.0.0/0"}),
       {kWgDel, kWgAdd, kWgProbe}, {kLogin}},

      // --- Auto mode ---
      // Tried IPsec, OpenVPN, WireGuard; "No VPN connection ..." is hidden.
      {"Auto122", password_login(), full_profile(auto_122), kOpenVpnGoneAgain, "",
       logged_in({"Trying to connect via IPsec (EAP)...",
                  "EAP connection failed. Trying IPsec (IKEv1/v2) (Priority=2)...",
                  "IPsec (IKEv1/v2) connection failed.", "Trying to connect via OpenVPN...",
                  "OpenVPN connection failed.", "OpenVPN is disconnected.", "Trying to connect via WireGuard...",
                  "WireGuard VPN connection failed."}),
       {kIpsecStop, kIpsecStart, "sleep 2", kIpsecStatus, kIpsecStop, kIpsecStart, "sleep 2", kIpsecStatus,
        kIpsecStop, kOvKill, kOvStart, kOvProbe, "sleep 3", kOvProbe, kOvKill, kWgDel, kWgAdd, kWgProbe, kWgDel},
       {kLogin}},
      {"Auto122StopsAtTheFirstUp", password_login(), full_profile(auto_122), kOpenVpnUp, "",
       logged_in({"Trying to connect via IPsec (EAP)...",
                  "EAP connection failed. Trying IPsec (IKEv1/v2) (Priority=2)...",
                  "IPsec (IKEv1/v2) connection failed.", "Trying to connect via OpenVPN...",
                  "==> OpenVPN connected !!", "==> Remote Subnet: 192.168.50.0/24"}),
       {kIpsecStop, kIpsecStart, "sleep 2", kIpsecStatus, kIpsecStop, kIpsecStart, "sleep 2", kIpsecStatus,
        kIpsecStop, kOvKill, kOvStart, kOvProbe, "sleep 3", kOvProbe},
       {kLogin}},
      {"Auto000ShowsNothingMore", password_login(),
       full_profile({{"/VPN/0/WireGuard/Priority", "0"}, {"/VPN/1/IPsec/Priority", ""},
                     {"/VPN/2/OpenVPN/Priority", kRemove}}),
       kWireGuardUp + kOpenVpnUp + kEapUp, "", logged_in({}), {}, {kLogin}},
      {"Auto000Debug", password_login({"--debug"}), minimal_auto, "", "",
       {"Starting New VPN Connection...", "[DEBUG]: Starting New VPN Connection...",
        "Start Auto VPN ... Authentication...", "[DEBUG]: Start Auto VPN ... Authentication...",
        "Server Certificate Verification Successful.", "[DEBUG]: Server Certificate Verification Successful.",
        "{", "    \"0Version\": \"1\",", "    \"VPN\": []", "}",
        "[DEBUG]: {", "    \"0Version\": \"1\",", "    \"VPN\": []", "}",
        "[VPN Server] WireGuard: None / IPsec: None / OpenVPN: None",
        "[DEBUG]: [VPN Server] WireGuard: None / IPsec: None / OpenVPN: None",
        "[alice] Teleworker: None / WireGuard: 0 / IPsec: 0 / OpenVPN: 0",
        "[DEBUG]: [alice] Teleworker: None / WireGuard: 0 / IPsec: 0 / OpenVPN: 0", "", "[DEBUG]: ",
        "Auto Mode: Parsing connection priority...", "[DEBUG]: Auto Mode: Parsing connection priority...",
        "Got Priority => WG:0, IPsec:0, OpenVPN:0", "[DEBUG]: Got Priority => WG:0, IPsec:0, OpenVPN:0",
        "Skip WireGuard, priority=0", "[DEBUG]: Skip WireGuard, priority=0", "Skip IPsec, priority=0",
        "[DEBUG]: Skip IPsec, priority=0", "Skip OpenVPN, priority=0", "[DEBUG]: Skip OpenVPN, priority=0",
        "No VPN connection could be established.", "[DEBUG]: No VPN connection could be established.", kDone},
       {}, {kLogin}},
      {"Auto00MinusOne", password_login(),
       full_profile({{"/VPN/0/WireGuard/Priority", "0"}, {"/VPN/1/IPsec/Priority", "0"},
                     {"/VPN/2/OpenVPN/Priority", "-1"}}),
       kOpenVpnUp, "",
       logged_in({"Trying to connect via OpenVPN...", "==> OpenVPN connected !!",
                  "==> Remote Subnet: 192.168.50.0/24"}),
       {kOvKill, kOvStart, kOvProbe, "sleep 3", kOvProbe}, {kLogin}},
      {"Auto00MinusOneDebug", password_login({"--debug"}), negative_only, "", "",
       {"Starting New VPN Connection...", "[DEBUG]: Starting New VPN Connection...",
        "Start Auto VPN ... Authentication...", "[DEBUG]: Start Auto VPN ... Authentication...",
        "Server Certificate Verification Successful.", "[DEBUG]: Server Certificate Verification Successful.",
        "{", "    \"0Version\": \"1\",", "    \"VPN\": [", "        {", "            \"OpenVPN\": {",
        "                \"Priority\": \"-1\"", "            }", "        }", "    ]", "}",
        "[DEBUG]: {", "    \"0Version\": \"1\",", "    \"VPN\": [", "        {", "            \"OpenVPN\": {",
        "                \"Priority\": \"-1\"", "            }", "        }", "    ]", "}",
        "[VPN Server] WireGuard: None / IPsec: None / OpenVPN: None",
        "[DEBUG]: [VPN Server] WireGuard: None / IPsec: None / OpenVPN: None",
        "[alice] Teleworker: None / WireGuard: 0 / IPsec: 0 / OpenVPN: 0",
        "[DEBUG]: [alice] Teleworker: None / WireGuard: 0 / IPsec: 0 / OpenVPN: 0", "", "[DEBUG]: ",
        "Auto Mode: Parsing connection priority...", "[DEBUG]: Auto Mode: Parsing connection priority...",
        "Got Priority => WG:0, IPsec:0, OpenVPN:-1", "[DEBUG]: Got Priority => WG:0, IPsec:0, OpenVPN:-1",
        "Skip WireGuard, priority=0", "[DEBUG]: Skip WireGuard, priority=0", "Skip IPsec, priority=0",
        "[DEBUG]: Skip IPsec, priority=0", "Attempting OpenVPN (Priority=-1)...",
        "[DEBUG]: Attempting OpenVPN (Priority=-1)...", "Trying to connect via OpenVPN...",
        "[DEBUG]: Trying to connect via OpenVPN...", "OpenVPN is not available.",
        "[DEBUG]: OpenVPN is not available.", "OpenVPN connection failed.", "[DEBUG]: OpenVPN connection failed.",
        "OpenVPN is disconnected.", "[DEBUG]: OpenVPN is disconnected.",
        "No VPN connection could be established.", "[DEBUG]: No VPN connection could be established.", kDone},
       {kOvKill, "sleep 3", kOvProbe, kOvKill}, {kLogin}},

      // --- a profile of the wrong shape: no crash, a red line, exit 0 ---
      {"WrongTypes", password_login({"-t", "WireGuard"}),
       full_profile({{"/0Teleworker_VPN_Enabled", 0},
                     {"/VPN/0/WireGuard/WG_Client_IPaddr", Json::array({10, 9, 0, 2})},
                     {"/VPN/0/WireGuard/WG_Allow_IP", 24}}),
       "", "",
       logged_in({"Trying to connect via WireGuard...", "Error! Missing profile field WG_Client_IPaddr.",
                  "WireGuard VPN connection failed."}),
       {kWgDel, kWgProbe, kWgDel}, {kLogin}},
      {"WrongTypesAuto", password_login(),
       R"({"0Version": 1, "0Teleworker_VPN_Enabled": false, "0OpenVPN_Sev_Enabled": 1,
           "VPN": [{"WireGuard": "x"}, 7, {"IPsec": {"Priority": {"a": 1}, "IPS_Enable": "1"}},
                   {"OpenVPN": {"Priority": "2", "OPV_Enable": true}}]})",
       "", "",
       logged_in({"Trying to connect via OpenVPN...", "OpenVPN connection failed.", "OpenVPN is disconnected."}),
       {kOvKill, "sleep 3", kOvProbe, kOvKill}, {kLogin}},
      // A tunnel that is up although the profile names no subnet for it.
      {"UpWithoutAnySubnet", password_login(), R"({"0Version": "1", "VPN": [{"OpenVPN": {"Priority": "1"}}]})",
       kOpenVpnUp, "",
       logged_in({"Trying to connect via OpenVPN...", "==> OpenVPN connected !!", "==> Remote Subnet: unknown"}),
       {kOvKill, "sleep 3", kOvProbe}, {kLogin}},
      {"WrongTypesVpnNotAList", password_login({"-t", "IPsec"}), R"({"0Version": "1", "VPN": {"IPsec": {}}})",
       "", "",
       logged_in({"Trying to connect via IPsec (EAP)...", "EAP connection failed. Trying IPsec (IKEv1/v2)...",
                  "IPsec (IKEv1/v2) connection failed."}),
       {kIpsecStop, "sleep 2", kIpsecStatus, kIpsecStop, "sleep 2", kIpsecStatus, kIpsecStop}, {kLogin}},

      // --- a router that cannot be reached ---
      {"ServerUnreachable", {"--cli", "-s", "127.0.0.1", "-P", "{closed_port}", "-u", "alice", "-p", "s3cret"}, "",
       "", "", {"Starting New VPN Connection...", "Start Auto VPN ... Authentication...", "Request Error: *", kDone},
       {}, {}},
  };
}

// Every occurrence is replaced, and the search resumes after the inserted text, so a replacement
// that holds `from` is not scanned again. For example, "-P {port}" with "{port}" set to "4433"
// becomes "-P 4433".
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// gtest prints a failing parameter as its case name rather than as the bytes of the struct.
void PrintTo(const RunCase& run_case, std::ostream* out) { *out << run_case.name; }

// A line ending in "*" stands for any line that begins with the rest.
bool lines_match(const std::vector<std::string>& actual, const std::vector<std::string>& expected) {
  // A count mismatch fails at once, so a "*" line stands for exactly one actual line, never for
  // several.
  if (actual.size() != expected.size()) return false;
  for (size_t i = 0; i < actual.size(); ++i) {
    const std::string& want = expected[i];
    // Only a trailing "*" acts as a wildcard. "Request Error: *" matches any line that starts with
    // "Request Error: ", while a "*" anywhere else is compared literally.
    if (!want.empty() && want.back() == '*') {
      if (actual[i].rfind(want.substr(0, want.size() - 1), 0) != 0) return false;
    } else if (actual[i] != want) {
      return false;
    }
  }
  return true;
}

// Each RunCase row becomes one test named after it.
class CliRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(CliRun, OutputJournalAndRequests) {
  const RunCase& c = GetParam();
  // Each case gets its own server and FakeSystem, so the recorded requests and the journal hold
  // only this run's entries.
  HttpsServer server;
  if (!c.profile.empty()) server.serve_profile_text(c.profile);
  FakeSystem system;
  system.set_scenario(c.scenario);
  // A code is issued only when the input uses it. Otherwise code stays "", and fill then removes
  // any "{code}".
  const std::string code = c.input.find("{code}") != std::string::npos ? server.issue_code() : "";
  // The port is taken for every case, but only ServerUnreachable uses it, to point the client at a
  // port with no listener.
  const int closed_port = unused_loopback_port();
  // The args, the input, the expected lines and the expected requests all pass through this one
  // substitution, so a placeholder means the same value everywhere.
  auto fill = [&](const std::string& text) {
    std::string filled = replaced(text, "{port}", std::to_string(server.port()));
    filled = replaced(filled, "{closed_port}", std::to_string(closed_port));
    return replaced(filled, "{code}", code);
  };

  // The path of the built program comes from TAMBLIX_CLIENT_BIN; the case's words follow it as
  // arguments.
  std::vector<std::string> argv{TAMBLIX_CLIENT_BIN};
  for (const auto& word : c.args) argv.push_back(fill(word));
  auto env = system.environment();
  // Entries from the server's client_environment overwrite same-named entries from FakeSystem's
  // environment.
  for (const auto& [name, value] : HttpsServer::client_environment()) env[name] = value;
  const ChildResult result = run_child(argv, env, fill(c.input), system.dir());

  // On a status mismatch, the child's standard error is printed next to the failure.
  EXPECT_EQ(result.exit_status, c.exit_status) << result.err;
  // Every case, including the failing ones, must leave standard error empty; all messages go to
  // standard output.
  EXPECT_EQ(result.err, "");

  // The expected lines are kStartLines followed by the case's own lines after fill.
  std::vector<std::string> expected = kStartLines;
  for (const auto& line : c.out) expected.push_back(fill(line));
  // EXPECT_PRED2 prints both line vectors when they differ.
  EXPECT_PRED2(lines_match, split_lines(result.out), expected);

  std::vector<std::string> journal;
  // The raw journal also holds the set-ups' other commands; only the procedure lines are compared.
  for (const auto& line : system.journal_lines())
    if (procedure_command(line)) journal.push_back(line);
  EXPECT_EQ(journal, c.journal);

  std::vector<std::string> requests;
  // Requests are compared in the order the server recorded them, with filled codes, so CodeTyped
  // checks both that the mail request comes before the code request and that the code sent is the
  // issued one.
  for (const auto& request : server.requests()) requests.push_back(request.script + "?" + request.query);
  std::vector<std::string> expected_requests;
  for (const auto& request : c.requests) expected_requests.push_back(fill(request));
  EXPECT_EQ(requests, expected_requests);
}

// The generator names each instance after its case. Names therefore have to be unique and made
// only of letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Table, CliRun, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<RunCase>& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace tamblix::test
