// A login answer's body from a hostile router: admission, extraction, the
// priorities and the debug dump, then every set-up's texts and words built
// from whatever came out. Besides crashes and sanitizer reports it checks
// that no profile value changes the shape of a file or a command: the lines
// of each file are the ones its layout names, a secret stays between its
// quotes, an inline block holds exactly its value, and no word holds a NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "connect/auto_order.h"
#include "connect/remote_subnet.h"
#include "profile/profile.h"
#include "profile/service_request.h"
#include "shell/message_log.h"
#include "tunnels/ipsec_config.h"
#include "tunnels/openvpn_config.h"
#include "tunnels/wireguard_plan.h"

namespace {

using namespace tamblix;
using namespace tamblix::tunnels;

// Prints the name of the failed check and the offending text between two dashed lines, then aborts
// so that the fuzzer keeps the input as a crash.
[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz_profile: %s\n---\n%s\n---\n", what, detail.c_str());
  std::abort();
}

// The detail is only printed when the check fails, so callers pass the text under test and pay
// nothing for it on success.
void check(bool ok, const char* what, const std::string& detail = "") {
  if (!ok) fail(what, detail);
}

// Splits at '\n' and drops the separators. A final newline adds no empty last line, but an empty
// line between two newlines is kept: "a\n\nb\n" gives "a", "", "b", and "" gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Each word of a built command is searched for a NUL byte, and the first word holding one is
// printed with the failure.
void check_words(const runner::Command& words) {
  for (const auto& word : words) check(word.find('\0') == std::string::npos, "a command word holds a NUL", word);
}

// ---- WireGuard ----

void wireguard(const Json& entry, const std::vector<std::string>& routes) {
  // A settings result without a value means the entry was refused; nothing more is built from it.
  auto settings = read_wireguard_settings(entry);
  if (!settings.value) return;
  const WireGuardSettings& s = *settings.value;
  // Walks the private key and, only when present, the preshared key; the nullptr in the list marks
  // an absent preshared key and is skipped.
  for (const std::string* key : {&s.private_key, s.preshared_key ? &*s.preshared_key : nullptr}) {
    if (key == nullptr) continue;
    const std::string text = key_file_text(*key);
    // The first newline must be the last character, so a key file is one line ending in '\n'.
    // "abc\n" passes, while "a\nb\n" fails because its first newline sits at 1, not 3.
    check(text.find('\n') == text.size() - 1, "a key file is not one line", text);
  }
  check_words(wireguard_address_command(s.client_address));
  // The peer command is built for both routing modes with the same extra routes, so the allowed
  // IPs of split and full routing both pass through it.
  for (int route_all : {0, 1}) {
    const runner::Command words = wireguard_peer_command(s, wireguard_allowed_ips(s.allow_ip, route_all, routes));
    check_words(words);
    // The keys reach wg only through the files.
    check(words.size() >= 8 && words[4] == "private-key" && words[5] == "mywg.key", "peer words lost their key file");
    // Twelve words always, plus two for each optional preshared key and keepalive; with both
    // present the count is 16, and a value that split into extra words would change it.
    std::size_t expected = 12 + (s.preshared_key ? 2 : 0) + (s.keepalive ? 2 : 0);
    check(words.size() == expected, "peer words have the wrong count");
  }
}

// ---- OpenVPN ----

// Reads a configuration as openvpn does: a line that is only "<tag>" opens
// an inline block that the line "</tag>" closes; every other line is a
// directive named by its first word.
struct OvpnShape {
  // The first word of each line outside a block, in file order.
  std::vector<std::string> directives;
  // Each block's tag and its raw lines, each line followed by "\n".
  std::vector<std::pair<std::string, std::string>> blocks;
};

// Strips spaces and tabs at both ends; a line of only blanks gives "".
std::string trimmed(const std::string& line) {
  std::size_t begin = line.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  std::size_t end = line.find_last_not_of(" \t");
  return line.substr(begin, end - begin + 1);
}

OvpnShape read_ovpn(const std::string& text) {
  OvpnShape shape;
  std::vector<std::string> lines = lines_of(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string line = trimmed(lines[i]);
    if (line.empty()) continue;
    // A lone "<tag>" opens a block. A line must be longer than two characters and not start with
    // "</", so "<>" or a stray closing tag counts as a directive instead.
    if (line.size() > 2 && line.front() == '<' && line.back() == '>' && line[1] != '/') {
      const std::string tag = line.substr(1, line.size() - 2);
      std::string content;
      std::size_t j = i + 1;
      // Block lines are collected untrimmed up to the first line that trims to the matching
      // "</tag>"; reaching the end of the text fails the next check.
      for (; j < lines.size() && trimmed(lines[j]) != "</" + tag + ">"; ++j) content += lines[j] + "\n";
      check(j < lines.size(), "an inline block is never closed", text);
      shape.blocks.emplace_back(tag, content);
      // Skips to the closing line; the loop's ++i then moves past it.
      i = j;
      continue;
    }
    shape.directives.push_back(line.substr(0, line.find_first_of(" \t")));
  }
  return shape;
}

void openvpn(const Json& opv_entry, const Json& wg_entry, const std::vector<std::string>& routes) {
  auto settings = read_openvpn_settings(opv_entry, wg_entry);
  if (!settings.value) return;
  const OpenVpnSettings& s = *settings.value;
  for (int route_all : {0, 1}) {
    const std::string text = openvpn_config_text(s, route_all, routes);
    OvpnShape shape = read_ovpn(text);
    // The fixed layout, in order. Any line that a value injected into the text would show up here
    // as an extra or misplaced directive.
    std::vector<std::string> expected = {"client", "dev-type", "dev",  "proto",         "remote",
                                         "ping",   "ping-exit", "auth", "cipher",        "data-ciphers",
                                         "data-ciphers-fallback", "resolv-retry", "nobind"};
    if (route_all == 1) expected.push_back("redirect-gateway");
    // One "route" directive for each extra route, after redirect-gateway when full routing is on.
    for (std::size_t i = 0; i < routes.size(); ++i) expected.push_back("route");
    expected.push_back("auth-user-pass");
    check(shape.directives == expected, "ToKavro.ovpn has other directives than its layout", text);

    std::vector<std::pair<std::string, std::string>> blocks;
    // A block's expected content is its value plus one newline. A value holding "</ca>" on a line
    // of its own would end the block early and fail the comparison.
    if (s.ca) blocks.emplace_back("ca", *s.ca + "\n");
    if (s.cert) blocks.emplace_back("cert", *s.cert + "\n");
    if (s.key) blocks.emplace_back("key", *s.key + "\n");
    check(shape.blocks == blocks, "an inline block does not hold exactly its value", text);
  }
  const std::string auth = openvpn_auth_text(s);
  // The auth file must be exactly two lines with a final newline; a newline inside the user or
  // password would add a line.
  check(lines_of(auth).size() == 2 && auth.back() == '\n', "ToKavro.auth is not two lines", auth);
  // The user and password must come out unchanged, one per line.
  check(auth == s.user + "\n" + s.password + "\n", "ToKavro.auth changed a value", auth);
}

// ---- IPsec ----

// The "key=" names of the configuration's lines, in order ("" for a line
// without "=", the section lines kept whole).
std::vector<std::string> ipsec_keys(const std::string& text) {
  std::vector<std::string> keys;
  for (const std::string& line : lines_of(text)) {
    if (line.rfind("    ", 0) != 0) {
      keys.push_back(line);
      continue;
    }
    std::size_t equals = line.find('=');
    keys.push_back(equals == std::string::npos ? line : line.substr(0, equals + 1));
  }
  return keys;
}

// The lines that both IPsec layouts share, including the empty line between the default section
// and the connection section.
const std::vector<std::string> kIpsecHead = {
    "config setup",    "conn %default",     "    ikelifetime=", "    keylife=",      "    reauth=",
    "    rekey=",      "    rekeymargin=",  "    keyingtries=", "    authby=",       "    keyexchange=",
    "    ike=",        "    esp=",          "    mobike=",      "",                 "conn ToKavroIPsec",
    "    keyexchange="};
// The closing lines that both layouts share after their own middle part.
const std::vector<std::string> kIpsecTail = {"    ikelifetime=", "    lifetime=",   "    dpdaction=",
                                             "    dpddelay=",    "    dpdtimeout=", "    auto="};

// Takes the head by value and appends the middle part and then the shared tail, giving the full
// expected key list.
std::vector<std::string> joined(std::vector<std::string> head, const std::vector<std::string>& middle) {
  head.insert(head.end(), middle.begin(), middle.end());
  head.insert(head.end(), kIpsecTail.begin(), kIpsecTail.end());
  return head;
}

// strongSwan reads an entry as: the IDs up to " : ", the type, then the
// secret between double quotes; the rest of the line is our marker.
void check_secret_entry(const std::string& entry, const char* kind) {
  // The entry must be one line followed by one empty line: its only '\n' before the end is at
  // size-2, and it ends in "\n\n".
  check(entry.size() >= 2 && entry.compare(entry.size() - 2, 2, "\n\n") == 0 &&
            entry.find('\n') == entry.size() - 2,
        "a secret entry is not one line and one empty line", entry);
  // For kind "PSK" this is ` : PSK "`, which must follow the ID directly.
  const std::string separator = std::string(" : ") + kind + " \"";
  // Only the first " : " counts, so a " : " inside the ID would put the type check on the wrong
  // text and fail it.
  const std::size_t at = entry.find(" : ");
  check(at != std::string::npos && at > 0 && entry.compare(at, separator.size(), separator) == 0,
        "a secret entry's ID runs into its type", entry);
  const std::string id = entry.substr(0, at);
  // The ID must hold no whitespace, quote or '#', so it reads as one token that nothing comments
  // out.
  check(id.find_first_of(" \t\v\f\"'#") == std::string::npos, "a secret entry's ID is not one plain token", entry);
  const std::size_t open = at + separator.size();
  // The first quote after the opening one must begin the exact closing text, so a quote inside the
  // secret fails the check.
  const std::size_t close = entry.find('"', open);
  check(close != std::string::npos && entry.compare(close, std::string::npos, "\" # ToKavroIPsecKey_PSK\n\n") == 0,
        "a secret left its quotes", entry);
}

void ipsec(const Json& entry, const std::string& combined) {
  for (int route_all : {0, 1}) {
    // Both IPsec plans are tried in both routing modes, and a plan without a value is skipped.
    auto eap = plan_ipsec_eap(entry, combined, route_all);
    if (eap.value) {
      const std::vector<std::string> keys = ipsec_keys(eap.value->config_text);
      check(keys == joined(kIpsecHead, {"    leftauth=", "    eap_identity=", "    left=", "    leftsourceip=",
                                        "    right=", "    rightsubnet=", "    rightauth="}),
            "the EAP ToKavro.conf has other lines than its layout", eap.value->config_text);
      check_secret_entry(eap.value->secret_entry, "EAP");
    }
    auto psk = plan_ipsec_psk(entry, combined, route_all);
    if (psk.value) {
      const std::vector<std::string> keys = ipsec_keys(psk.value->config_text);
      check(keys == joined(kIpsecHead, {"    left=", "    leftsourceip=", "    leftauth=", "    right=",
                                        "    rightsubnet=", "    rightauth="}),
            "the pre-shared-key ToKavro.conf has other lines than its layout", psk.value->config_text);
      check_secret_entry(psk.value->secret_entry, "PSK");
    }
  }
  (void)offers_ikev1v2(entry);
}

// Built once and reused by every input, with a window sink that drops each line; the log is never
// freed, so it outlives all runs.
MessageLog& quiet_log() {
  static MessageLog* log = [] {
    auto* made = new MessageLog;
    made->set_window_sink([](const std::string&, Colour) {});
    return made;
  }();
  return *log;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  Profile profile;
  // Only bodies that admission accepts go on to extraction and the builders.
  if (admit_profile_body(body, profile.JSON_data) != BodyVerdict::Admitted) return 0;

  (void)debug_dump_text(profile.JSON_data);
  extract_vpn_configs(profile, "fuzz@example.net", quiet_log());
  (void)vpn_summary_lines(profile, "user");

  const long long wg = safe_get_priority(profile.WG_CONFIG, "WireGuard");
  const long long ipsec_priority = safe_get_priority(profile.IPsec_CONFIG, "IPsec");
  const long long opv = safe_get_priority(profile.OPV_CONFIG, "OpenVPN");
  // Whatever the priorities, the Auto order must still hold all three kinds.
  check(auto_order(wg, ipsec_priority, opv).size() == 3, "Auto order lost a kind");

  // No extra routes, then two, so the builders see both an empty and a non-empty route list.
  const std::vector<std::vector<std::string>> route_sets = {{}, {"10.1.0.0/16", "10.2.0.0/16"}};
  for (const auto& routes : route_sets) {
    wireguard(profile.WG_CONFIG, routes);
    openvpn(profile.OPV_CONFIG, profile.WG_CONFIG, routes);
    for (bool route_all : {false, true}) {
      // The empty second argument gives the WireGuard entry's allowed IP alone to the combination.
      const std::string allow_ip = allow_ip_for_attempt(profile.WG_CONFIG, "");
      const std::string combined = combined_allowed_ips(allow_ip, route_all, routes);
      ipsec(profile.IPsec_CONFIG, combined);
      // The subnet text is built for every kind in both choice forms; only a crash or a sanitizer
      // report can fail here.
      for (TunnelKind kind : {TunnelKind::WireGuard, TunnelKind::OpenVPN, TunnelKind::IPsec})
        for (ChoiceForm form : {ChoiceForm::Explicit, ChoiceForm::Auto})
          (void)remote_subnet_text(kind, form, profile.WG_CONFIG, profile.IPsec_CONFIG, route_all, routes, combined);
    }
  }
  // Returns 0 whether or not the body was admitted.
  return 0;
}
