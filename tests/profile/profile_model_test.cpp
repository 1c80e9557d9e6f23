// The profile model as plain values: extraction, the priority rule, the
// summary lines and the debug dump.
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "profile/profile.h"
#include "shell/process_values.h"

namespace tamblix {
namespace {

// Directory of the model fixtures, given at build time.
const std::string kData = std::string(TAMBLIX_PROFILE_TEST_DATA);

// Read in binary mode so the byte-for-byte dump comparison sees the file unchanged. A file that
// cannot be opened yields an empty text.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Cases keep their documents as text and are parsed here, so each one reads as the router would
// send it.
Json parse(const std::string& text) { return Json::parse(text); }

// Everything a log received, hidden lines included (DEBUG on while it lives).
struct CapturedLog {
  MessageLog log;
  std::vector<std::pair<std::string, Colour>> lines;
  CapturedLog() {
    DEBUG = true;
    log.set_window_sink([this](const std::string& message, Colour colour) { lines.emplace_back(message, colour); });
  }
  ~CapturedLog() { DEBUG = false; }
};

// Each config field is a JSON text. "null" parses to a null Json, which is what an entry of a kind
// that is absent must equal.
struct ExtractionCase {
  const char* name;
  const char* document;
  const char* server_line;  // expected summary lines, user "alice"
  const char* user_line;
  const char* wg;           // expected entries as JSON texts; "null" = empty
  const char* ipsec;
  const char* ovpn;
};

void PrintTo(const ExtractionCase& c, std::ostream* out) { *out << c.name; }

// The cases fix these rules. A later element of a kind replaces an earlier one whole, including
// its missing flag. A WireGuard or IPsec key decides over OpenVPN in the same element. Elements
// that are not objects are ignored. An absent server flag prints as None and an absent entry flag
// as 0. A flag that is not text prints as its JSON.
const ExtractionCase kExtractionCases[] = {
    {"only_version", R"({"0Version": "1"})",
     "[VPN Server] WireGuard: None / IPsec: None / OpenVPN: None",
     "[alice] Teleworker: None / WireGuard: 0 / IPsec: 0 / OpenVPN: 0", "null", "null", "null"},
    {"one_of_each",
     R"({"0Version": "1", "0Teleworker_VPN_Enabled": "1", "0WireGuard_Sev_Enabled": "1", "0IPsec_Sev_Enabled": "0",
         "0OpenVPN_Sev_Enabled": "1", "VPN": [{"OpenVPN": {"OPV_Enable": "1"}}, {"IPsec": {"IPS_Enable": "0"}},
         {"WireGuard": {"WG_Enable": "1"}}]})",
     "[VPN Server] WireGuard: 1 / IPsec: 0 / OpenVPN: 1",
     "[alice] Teleworker: 1 / WireGuard: 1 / IPsec: 0 / OpenVPN: 1", R"({"WireGuard":{"WG_Enable":"1"}})",
     R"({"IPsec":{"IPS_Enable":"0"}})", R"({"OpenVPN":{"OPV_Enable":"1"}})"},
    {"last_element_wins_with_its_missing_flag",
     R"({"0Version": "1", "VPN": [{"WireGuard": {"WG_Enable": "1", "Priority": "9"}}, {"WireGuard": {"Priority": "1"}}]})",
     "[VPN Server] WireGuard: None / IPsec: None / OpenVPN: None",
     "[alice] Teleworker: None / WireGuard: 0 / IPsec: 0 / OpenVPN: 0", R"({"WireGuard":{"Priority":"1"}})", "null",
     "null"},
    {"wireguard_key_decides_over_openvpn",
     R"({"0Version": "1", "VPN": [{"OpenVPN": {"OPV_Enable": "1"}, "WireGuard": {"WG_Enable": "1"}}]})",
     "[VPN Server] WireGuard: None / IPsec: None / OpenVPN: None",
     "[alice] Teleworker: None / WireGuard: 1 / IPsec: 0 / OpenVPN: 0",
     R"({"OpenVPN":{"OPV_Enable":"1"},"WireGuard":{"WG_Enable":"1"}})", "null", "null"},
    {"ipsec_key_decides_over_openvpn",
     R"({"0Version": "1", "VPN": [{"OpenVPN": {"OPV_Enable": "1"}, "IPsec": {"IPS_Enable": "1"}}]})",
     "[VPN Server] WireGuard: None / IPsec: None / OpenVPN: None",
     "[alice] Teleworker: None / WireGuard: 0 / IPsec: 1 / OpenVPN: 0", "null",
     R"({"OpenVPN":{"OPV_Enable":"1"},"IPsec":{"IPS_Enable":"1"}})", "null"},
    {"elements_without_a_kind_and_non_objects_are_ignored",
     R"({"0Version": "1", "VPN": [{"L2TP": {}}, 1, "WireGuard", null, [], {"OpenVPN": {"OPV_Enable": "1"}}]})",
     "[VPN Server] WireGuard: None / IPsec: None / OpenVPN: None",
     "[alice] Teleworker: None / WireGuard: 0 / IPsec: 0 / OpenVPN: 1", "null", "null",
     R"({"OpenVPN":{"OPV_Enable":"1"}})"},
    {"vpn_not_an_array", R"({"0Version": "1", "VPN": {"WireGuard": {"WG_Enable": "1"}}})",
     "[VPN Server] WireGuard: None / IPsec: None / OpenVPN: None",
     "[alice] Teleworker: None / WireGuard: 0 / IPsec: 0 / OpenVPN: 0", "null", "null", "null"},
    {"kind_key_without_an_object_is_an_entry_with_flag_0",
     R"({"0Version": "1", "VPN": [{"WireGuard": "x"}, {"IPsec": null}]})",
     "[VPN Server] WireGuard: None / IPsec: None / OpenVPN: None",
     "[alice] Teleworker: None / WireGuard: 0 / IPsec: 0 / OpenVPN: 0", R"({"WireGuard":"x"})", R"({"IPsec":null})",
     "null"},
    {"flags_of_other_types_shown_as_json",
     R"({"0Version": "1", "0Teleworker_VPN_Enabled": true, "0WireGuard_Sev_Enabled": 1, "0IPsec_Sev_Enabled": null,
         "0OpenVPN_Sev_Enabled": ["1"], "VPN": [{"WireGuard": {"WG_Enable": 1}}, {"OpenVPN": {"OPV_Enable": {}}}]})",
     "[VPN Server] WireGuard: 1 / IPsec: null / OpenVPN: [\"1\"]",
     "[alice] Teleworker: true / WireGuard: 1 / IPsec: 0 / OpenVPN: {}", R"({"WireGuard":{"WG_Enable":1}})", "null",
     R"({"OpenVPN":{"OPV_Enable":{}}})"},
};

class Extraction : public ::testing::TestWithParam<ExtractionCase> {};

TEST_P(Extraction, FillsTheProfileAndLogsTheSummary) {
  const ExtractionCase& c = GetParam();
  Profile profile;
  profile.JSON_data = parse(c.document);
  CapturedLog captured;
  extract_vpn_configs(profile, "alice", captured.log);

  EXPECT_EQ(profile.WG_CONFIG, parse(c.wg));
  EXPECT_EQ(profile.IPsec_CONFIG, parse(c.ipsec));
  EXPECT_EQ(profile.OPV_CONFIG, parse(c.ovpn));
  // Every extraction logs exactly these three lines: the server summary and the user summary in
  // blue, then an empty line with no colour.
  const std::vector<std::pair<std::string, Colour>> expected = {
      {c.server_line, Colour::Blue}, {c.user_line, Colour::Blue}, {"", Colour::None}};
  EXPECT_EQ(captured.lines, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Extraction, ::testing::ValuesIn(kExtractionCases),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// is_text compares the JSON text exactly. The number 1 and true never count as "1". OPV_Enable is
// "0" here only because the document has no OpenVPN entry.
TEST(ExtractionFlags, OnlyTheExactTextCountsAndAbsentIsNeitherValue) {
  Profile profile;
  profile.JSON_data = parse(R"({"0Version": "1", "0WireGuard_Sev_Enabled": 1, "0IPsec_Sev_Enabled": "1",
      "0OpenVPN_Sev_Enabled": true, "VPN": [{"WireGuard": {"WG_Enable": 1}}, {"IPsec": {"IPS_Enable": "1"}}]})");
  MessageLog log;
  extract_vpn_configs(profile, "alice", log);

  EXPECT_FALSE(is_text(profile.WG_Ser_Enable, "1"));
  EXPECT_TRUE(is_text(profile.IPsec_Ser_Enable, "1"));
  EXPECT_FALSE(is_text(profile.OPV_Ser_Enable, "1"));
  EXPECT_FALSE(is_text(profile.WG_Enable, "1"));
  EXPECT_TRUE(is_text(profile.IPsec_Enable, "1"));
  EXPECT_TRUE(is_text(profile.OPV_Enable, "0"));
  // Absent: the teleworker check ("0" stops) does not stop.
  EXPECT_FALSE(profile.Teleworker_VPN_Enabled.has_value());
  EXPECT_FALSE(is_text(profile.Teleworker_VPN_Enabled, "0"));
  EXPECT_FALSE(is_text(profile.Teleworker_VPN_Enabled, "1"));
}

// The first extraction from full.json sets flags and entries. The second, from a version-only
// document, must reset all of them, not just overwrite the keys present.
TEST(ExtractionFlags, ALaterExtractionKeepsNothingOfTheEarlierProfile) {
  Profile profile;
  profile.JSON_data = parse(read_file(std::string(TAMBLIX_SUPPORT_DIR) + "/https/profiles/full.json"));
  MessageLog log;
  extract_vpn_configs(profile, "alice", log);
  ASSERT_TRUE(is_text(profile.WG_Enable, "1"));
  ASSERT_TRUE(is_text(profile.Teleworker_VPN_Enabled, "1"));

  profile.JSON_data = parse(R"({"0Version": "1"})");
  extract_vpn_configs(profile, "alice", log);
  // Each server flag and the teleworker flag converts to false only when its optional is empty.
  EXPECT_FALSE(profile.Teleworker_VPN_Enabled || profile.WG_Ser_Enable || profile.IPsec_Ser_Enable ||
               profile.OPV_Ser_Enable);
  EXPECT_TRUE(profile.WG_CONFIG.is_null() && profile.IPsec_CONFIG.is_null() && profile.OPV_CONFIG.is_null());
  EXPECT_EQ(profile.WG_Enable, "0");
  EXPECT_EQ(profile.IPsec_Enable, "0");
  EXPECT_EQ(profile.OPV_Enable, "0");
}

// The summary reads the profile's extracted fields, not JSON_data. No extraction ran here, so the
// document's "0" still prints as Teleworker: None. Index 1 is the user line, headed by the name
// passed in.
TEST(ExtractionFlags, TheUserNameOfTheSummaryIsTheOneGiven) {
  Profile profile;
  profile.JSON_data = parse(R"({"0Version": "1", "0Teleworker_VPN_Enabled": "0"})");
  EXPECT_EQ(vpn_summary_lines(profile, "bob@example.com")[1],
            "[bob@example.com] Teleworker: None / WireGuard: 0 / IPsec: 0 / OpenVPN: 0");
}

struct PriorityCase {
  const char* entry;
  const char* kind;
  long long expected;
};

void PrintTo(const PriorityCase& c, std::ostream* out) { *out << c.entry << " as " << c.kind; }

// The rule as traced by these cases. Missing, null, empty or false gives 0. Text is trimmed and
// may carry a sign ("\t+4\n" gives 4). Floats are cut toward zero (2.7 gives 2, -2.7 gives -2).
// True gives 1. Values beyond range clamp to LLONG_MAX or LLONG_MIN.
const PriorityCase kPriorityCases[] = {
    {"null", "WireGuard", 0},  // no entry of the kind
    {R"({"WireGuard": {}})", "WireGuard", 0},
    {R"({"WireGuard": {"Priority": null}})", "WireGuard", 0},
    {R"({"WireGuard": {"Priority": ""}})", "WireGuard", 0},
    {R"({"WireGuard": {"Priority": false}})", "WireGuard", 0},
    {R"({"WireGuard": {"Priority": 0}})", "WireGuard", 0},
    {R"({"WireGuard": {"Priority": "0"}})", "WireGuard", 0},
    {R"({"WireGuard": {"Priority": "2"}})", "WireGuard", 2},
    {R"({"IPsec": {"Priority": 3}})", "IPsec", 3},
    {R"({"OpenVPN": {"Priority": "-1"}})", "OpenVPN", -1},
    {R"({"OpenVPN": {"Priority": "  7  "}})", "OpenVPN", 7},
    {R"({"OpenVPN": {"Priority": "\t+4\n"}})", "OpenVPN", 4},
    {R"({"WireGuard": {"Priority": 2.7}})", "WireGuard", 2},
    {R"({"WireGuard": {"Priority": -2.7}})", "WireGuard", -2},
    {R"({"WireGuard": {"Priority": true}})", "WireGuard", 1},
    {R"({"WireGuard": {"Priority": "99999999999999999999"}})", "WireGuard", LLONG_MAX},
    {R"({"WireGuard": {"Priority": "-99999999999999999999"}})", "WireGuard", LLONG_MIN},
    {R"({"WireGuard": {"Priority": 18446744073709551615}})", "WireGuard", LLONG_MAX},
    {R"({"WireGuard": {"Priority": 1e300}})", "WireGuard", LLONG_MAX},
    // Texts that are no whole number, and shapes that are no number: no priority.
    {R"({"WireGuard": {"Priority": "abc"}})", "WireGuard", 0},
    {R"({"WireGuard": {"Priority": "2.5"}})", "WireGuard", 0},
    {R"({"WireGuard": {"Priority": "1 2"}})", "WireGuard", 0},
    {R"({"WireGuard": {"Priority": "-"}})", "WireGuard", 0},
    {R"({"WireGuard": {"Priority": ["5"]}})", "WireGuard", 0},
    {R"({"WireGuard": {"Priority": {"value": 5}}})", "WireGuard", 0},
    // Fields are read under the kind key only.
    {R"({"IPsec": {"Priority": "5"}, "Priority": "6"})", "WireGuard", 0},
    {R"({"WireGuard": "5"})", "WireGuard", 0},
    {R"("WireGuard")", "WireGuard", 0},
    {R"([{"WireGuard": {"Priority": "5"}}])", "WireGuard", 0},
};

class Priority : public ::testing::TestWithParam<PriorityCase> {};

// The entry is passed whole with the kind name, and the function must look only inside
// entry[kind].
TEST_P(Priority, FollowsTheRule) {
  const PriorityCase& c = GetParam();
  const Json entry = parse(c.entry);
  EXPECT_EQ(safe_get_priority(entry, c.kind), c.expected) << c.entry;
}

// Without a name generator the cases are named by index. PrintTo shows the entry text in failure
// messages.
INSTANTIATE_TEST_SUITE_P(Cases, Priority, ::testing::ValuesIn(kPriorityCases));

TEST(DebugDump, MatchesTheFixtureByteForByteAndLeavesTheDocumentAlone) {
  // The same fixture holds the secret checked below. Comparing with a copy shows that masking
  // works on the dump and never edits the document.
  const Json document = parse(read_file(kData + "/dump_input.json"));
  const Json before = document;
  EXPECT_EQ(debug_dump_text(document), read_file(kData + "/dump_expected.txt"));
  EXPECT_EQ(document, before);
  EXPECT_EQ(document["VPN"][1]["IPsec"]["IPS_PSK"], "psk-Secret-42");
}

// Each listed value is a secret field of full.json, and none of them may appear anywhere in the
// dump.
TEST(DebugDump, ShowsNoSecretOfTheFullProfile) {
  const std::string source = read_file(std::string(TAMBLIX_SUPPORT_DIR) + "/https/profiles/full.json");
  const std::string dump = debug_dump_text(parse(source));
  for (const char* secret : {"yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=", "FpOwkco1wjmYjM3fPFteLfvNR+mMBIIZTxmLSfaqcIR=",
                             "psk-Secret-42", "eap-Secret-42", "ovpn-Secret-42"})
    EXPECT_EQ(dump.find(secret), std::string::npos) << secret;
  // Everything else is there, in document order.
  EXPECT_LT(dump.find("\"0Version\""), dump.find("\"0Site_Name\""));
  // Find positions prove document order, meaning keys are not sorted, and that fields which are
  // not secret are kept.
  EXPECT_LT(dump.find("\"WG_Allow_IP\": \"192.168.50.0/24\""), dump.find("\"IPS_RootCA\""));
  EXPECT_NE(dump.find("\\u53f0\\u5317"), std::string::npos);
}

// A null document dumps as "null". Masking also reaches objects nested in a top-level array, and
// indentation is four spaces per level.
TEST(DebugDump, DocumentsThatAreNotObjectsDumpToo) {
  EXPECT_EQ(debug_dump_text(Json()), "null");
  EXPECT_EQ(debug_dump_text(parse(R"([{"OPV_Password": "x"}])")), "[\n    {\n        \"OPV_Password\": \"********\"\n    }\n]");
}

}  // namespace
}  // namespace tamblix
