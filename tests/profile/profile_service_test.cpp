// The three requests against a real HTTPS server (lighttpd with Digest and
// the CGI login endpoints, tests/support/https_server.h), and the pure parts
// of a request as plain values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "https_server.h"
#include "profile/profile_service.h"
#include "profile/service_request.h"
#include "shell/process_values.h"

namespace tamblix {
namespace {

using test::HttpsServer;
using test::HttpsServerOptions;
using test::ServerCert;
using Line = std::pair<std::string, Colour>;
using Lines = std::vector<Line>;

// The expected window lines, each a message paired with its colour; tests compare the whole
// captured sequence, so text and colour must both match. kCodeTransport is the one fixed line
// expected when a code request cannot connect, while the two logins report a transport failure as
// "Request Error: " followed by a description.
const Line kVerified{"Server Certificate Verification Successful.", Colour::Green};
const Line kTlsFailed{"Server Certificate Verification Failed.", Colour::Red};
const Line kCodeTransport{"Request Error while connecting to server.", Colour::Red};
const Line kRefused{"Error! VPN connection attempt unsuccessful.", Colour::Red};
const Line kNotJson{"Error decoding JSON response.", Colour::Red};
const Line kInvalid{"Error! Invalid server response.", Colour::Red};

// Longer than the 63 bytes a DNS label may have: every resolver refuses the
// name before sending a query, so the lookup fails without leaving the host.
const std::string kUnresolvable = std::string(64, 'a') + ".invalid";

// A profile value no successful request produces; SetUp and each loop iteration store it, so
// comparing against it afterwards shows that a failed request left JSON_data untouched.
const Json kSentinel = {{"0Version", "earlier"}};

// Parses full.json from the server's fixture directory, giving the document that a successful
// login against serve_profile_file("full.json") should store; Json::parse throws on a missing or
// malformed file, which fails the test.
Json full_profile() {
  std::ifstream in(HttpsServer::fixture_path("full.json"));
  return Json::parse(in);
}

// Collects every line the log sends to its window sink, in order; the sink writes into this
// object's lines through the captured this pointer, so the object is used in place as a fixture
// member.
struct CapturedLog {
  MessageLog log;
  Lines lines;
  CapturedLog() {
    log.set_window_sink([this](const std::string& message, Colour colour) { lines.emplace_back(message, colour); });
  }
};

// Aims at the local test server by its fixed host name and its port; verify defaults to true, so
// certificate checking stays on unless a test turns it off.
ServiceTarget local(const HttpsServer& server, bool verify = true) {
  return ServiceTarget{HttpsServer::kHost, server.port(), verify};
}

class ProfileService : public ::testing::Test {
 protected:
  // Runs once for the whole suite, before any of its tests.
  static void SetUpTestSuite() { init_profile_service(); }
  // Each test starts with debug output off, the test authority trusted through SSL_CERT_FILE, and
  // the sentinel in the profile.
  void SetUp() override {
    DEBUG = false;
    trust_test_authority();
    profile.JSON_data = kSentinel;
  }
  // Clears both certificate variables so that no trust setting carries into the next test; DEBUG
  // is reset because several tests switch it on.
  void TearDown() override {
    DEBUG = false;
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
  }
  // Overwrites any earlier SSL_CERT_FILE (third argument 1) and removes SSL_CERT_DIR, so a
  // directory set by an earlier test cannot add trust.
  static void trust_test_authority() {
    setenv("SSL_CERT_FILE", HttpsServer::ca_file().c_str(), 1);
    unsetenv("SSL_CERT_DIR");
  }

  // Fresh for each test, because gtest builds a new fixture object per test.
  Profile profile;
  CapturedLog captured;
};

// --- password login --------------------------------------------------------

struct PasswordCase {
  // One Digest login: the algorithm and account the server is set up with, the credentials the
  // client sends, and whether the server should admit them.
  const char* name;
  const char* algorithm;
  const char* account_user;
  const char* account_password;
  const char* user;
  const char* password;
  bool admitted;
};

// Lets gtest show a case by its name in failure messages instead of as raw bytes.
void PrintTo(const PasswordCase& c, std::ostream* out) { *out << c.name; }

// The admitted cases cover both Digest algorithms, a server offering both, an e-mail address as
// user name, and a password holding a colon and a blank; the refused cases each change one
// credential.
const PasswordCase kPasswordCases[] = {
    {"md5", "MD5", "alice", "s3cret", "alice", "s3cret", true},
    {"sha256", "SHA-256", "alice", "s3cret", "alice", "s3cret", true},
    {"both_challenges", "MD5|SHA-256", "alice", "s3cret", "alice", "s3cret", true},
    {"email_user_name", "SHA-256", "alice.smith@example.com", "s3cret", "alice.smith@example.com", "s3cret", true},
    {"colon_and_blank_in_password", "MD5", "alice", "pa:ss word", "alice", "pa:ss word", true},
    {"md5_wrong_password", "MD5", "alice", "s3cret", "alice", "s3cret!", false},
    {"sha256_wrong_password", "SHA-256", "alice", "s3cret", "alice", "wrong", false},
    {"unknown_user", "MD5", "alice", "s3cret", "bob", "s3cret", false},
    // Split at the first ":" this would become user "alice" + password "pa:ss".
    {"colon_split_is_not_the_same_login", "MD5", "alice", "pa:ss", "alice:pa", "ss", false},
};

class PasswordLogin : public ProfileService, public ::testing::WithParamInterface<PasswordCase> {};

// Builds a server with exactly this account and algorithm, serves full.json, and sends the case's
// credentials once.
TEST_P(PasswordLogin, AdmitsOnlyTheRightCredentials) {
  const PasswordCase& c = GetParam();
  HttpsServer server(HttpsServerOptions{c.algorithm, c.account_user, c.account_password, ServerCert::Trusted});
  server.serve_profile_file("full.json");

  const bool admitted = login_with_password(local(server), c.user, c.password, profile, captured.log);

  EXPECT_EQ(admitted, c.admitted);
  if (c.admitted) {
    EXPECT_EQ(captured.lines, Lines{kVerified});
    EXPECT_EQ(profile.JSON_data, full_profile());
    // On success the server recorded exactly one request, authenticated as the sent user and with
    // an empty query string.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].remote_user, c.user);
    EXPECT_EQ(server.requests()[0].query, "");
  } else {
    // A refused Digest login is a 401 answer: verified first, then refused.
    EXPECT_EQ(captured.lines, (Lines{kVerified, kRefused}));
    // A refused login keeps the sentinel, and the server records no request.
    EXPECT_EQ(profile.JSON_data, kSentinel);
    EXPECT_TRUE(server.requests().empty());
  }
}

// The name generator reports each instance under its case name instead of an index; gtest requires
// these names to be unique and made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PasswordLogin, ::testing::ValuesIn(kPasswordCases),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// --- answers to a login ----------------------------------------------------

struct AnswerCase {
  // A canned server answer, and the line expected after the verification line, or nullptr when the
  // answer should be admitted.
  const char* name;
  int status;
  const char* body;
  const char* content_type;
  const Line* failure;  // nullptr: admitted
};

void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

// A body that does not parse as JSON gives kNotJson; JSON that parses but is not an object with a
// top-level "0Version" key gives kInvalid; statuses 404, 500 and 302 give kRefused whatever the
// body. "only_version" shows the key's value may be null and that the content type is not checked.
const AnswerCase kAnswerCases[] = {
    {"html_with_200", 200, "<html><body>Welcome</body></html>", "text/html", &kNotJson},
    {"empty_body_with_200", 200, "", "application/json", &kNotJson},
    {"truncated_json", 200, "{\"0Version\": \"1\", \"VPN\": [", "application/json", &kNotJson},
    {"empty_object", 200, "{}", "application/json", &kInvalid},
    {"array", 200, "[{\"0Version\": \"1\"}]", "application/json", &kInvalid},
    {"text", 200, "\"0Version\"", "application/json", &kInvalid},
    {"version_nested_only", 200, "{\"VPN\": [{\"0Version\": \"1\"}]}", "application/json", &kInvalid},
    {"only_version", 200, "{\"0Version\": null}", "text/plain", nullptr},
    {"status_404", 404, "{\"0Version\": \"1\"}", "application/json", &kRefused},
    {"status_500", 500, "", "text/html", &kRefused},
    {"status_302", 302, "{\"0Version\": \"1\"}", "application/json", &kRefused},
};

class LoginAnswer : public ProfileService, public ::testing::WithParamInterface<AnswerCase> {};

// Sends each canned answer to both kinds of login; the capture and the sentinel are reset before
// each pass, so the second pass is judged on its own.
TEST_P(LoginAnswer, IsAdmittedOrRefusedWithItsMessage) {
  const AnswerCase& c = GetParam();
  HttpsServer server;
  server.serve_answer(c.status, c.body, c.content_type);

  // Both logins share the admission checks.
  for (bool with_code : {false, true}) {
    SCOPED_TRACE(with_code ? "code login" : "password login");
    captured.lines.clear();
    profile.JSON_data = kSentinel;
    // issue_code gives the code login a code the server accepts, so that login reaches the same
    // canned answer as the password login.
    const bool admitted = with_code ? login_with_code(local(server), server.issue_code(), profile, captured.log)
                                    : login_with_password(local(server), "alice", "s3cret", profile, captured.log);
    if (c.failure == nullptr) {
      EXPECT_TRUE(admitted);
      EXPECT_EQ(captured.lines, Lines{kVerified});
      // On admission the stored profile equals the parsed body, so every nullptr case needs a body
      // that is valid JSON.
      EXPECT_EQ(profile.JSON_data, Json::parse(c.body));
    } else {
      EXPECT_FALSE(admitted);
      EXPECT_EQ(captured.lines, (Lines{kVerified, *c.failure}));
      EXPECT_EQ(profile.JSON_data, kSentinel) << "a failed request changes nothing";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LoginAnswer, ::testing::ValuesIn(kAnswerCases),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// 8000 WireGuard entries, each with a 44-character key, push the text past 800,000 bytes; the
// ASSERT_GT keeps the body that large, and the equality shows the whole body was read and stored,
// not a prefix.
TEST_F(ProfileService, ALargeDocumentIsAdmittedWhole) {
  Json document = {{"0Version", "1"}, {"VPN", Json::array()}};
  for (int i = 0; i < 8000; ++i)
    document["VPN"].push_back({{"WireGuard", {{"WG_Enable", "1"}, {"Priority", std::to_string(i)},
                                              {"WG_Client_Privatekey", std::string(44, 'k')}}}});
  const std::string text = document.dump();
  ASSERT_GT(text.size(), 800'000u);
  HttpsServer server;
  server.serve_profile_text(text);

  ASSERT_TRUE(login_with_password(local(server), "alice", "s3cret", profile, captured.log));
  EXPECT_EQ(profile.JSON_data, document);
}

// With DEBUG on, a successful login adds a blue line after the verification line holding
// debug_dump_text of the profile; that text must not contain the pre-shared key value from
// full.json, which the stored profile still holds.
TEST_F(ProfileService, DebugModeLogsTheMaskedDumpAfterVerification) {
  DEBUG = true;
  HttpsServer server;
  server.serve_profile_file("full.json");

  ASSERT_TRUE(login_with_password(local(server), "alice", "s3cret", profile, captured.log));

  ASSERT_EQ(captured.lines.size(), 2u);
  EXPECT_EQ(captured.lines[0], kVerified);
  EXPECT_EQ(captured.lines[1], (Line{debug_dump_text(full_profile()), Colour::Blue}));
  EXPECT_EQ(captured.lines[1].first.find("psk-Secret-42"), std::string::npos);
  // The profile keeps the real values for the tunnel set-ups.
  EXPECT_EQ(profile.JSON_data["VPN"][1]["IPsec"]["IPS_PSK"], "psk-Secret-42");
}

// --- code request and code login -------------------------------------------

struct MailAnswerCase {
  // A canned answer from the mail endpoint.
  const char* name;
  int status;
  const char* body;
};

void PrintTo(const MailAnswerCase& c, std::ostream* out) { *out << c.name; }

const MailAnswerCase kMailAnswers[] = {
    {"ok", 200, "{\"result\": \"sent\"}"},
    {"not_found", 404, "<html>Not Found</html>"},
    {"server_error", 500, "<html>Internal Server Error</html>"},
    {"empty_body", 200, ""},
};

class CodeRequest : public ProfileService, public ::testing::WithParamInterface<MailAnswerCase> {};

// request_login_code returns true for each of these statuses and bodies, and the server records
// exactly one mail to the given address.
TEST_P(CodeRequest, CountsAsSentWhateverTheAnswer) {
  const MailAnswerCase& c = GetParam();
  HttpsServer server;
  server.serve_mail_answer(c.status, c.body, "text/html");

  EXPECT_TRUE(request_login_code(local(server), "alice@example.com", captured.log));
  EXPECT_EQ(captured.lines, Lines{kVerified});
  ASSERT_EQ(server.mails().size(), 1u);
  EXPECT_EQ(server.mails()[0].to, "alice@example.com");
}

INSTANTIATE_TEST_SUITE_P(Cases, CodeRequest, ::testing::ValuesIn(kMailAnswers),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// Checks the percent-encoding that reaches the server: letters, digits, ".", "_", "-" and "@" pass
// unchanged, while a blank, "+", "&", "#", "%", "/", "=" and both non-ASCII bytes are encoded, so
// the server recovers the exact address. The code login is refused because "12 34&x" was never
// issued, yet it still reaches the server and shows the code value encoded the same way.
TEST_F(ProfileService, TheQueryValuesArriveIntact) {
  HttpsServer server;
  server.serve_profile_file("only_version.json");
  const std::string odd = "a b+c&d#e%f/\xC3\xBC=@example.com";

  ASSERT_TRUE(request_login_code(local(server), "alice.smith_1-x@example.com", captured.log));
  ASSERT_TRUE(request_login_code(local(server), odd, captured.log));
  EXPECT_FALSE(login_with_code(local(server), "12 34&x", profile, captured.log));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].query, "mail=alice.smith_1-x@example.com");
  EXPECT_EQ(requests[1].query, "mail=a%20b%2Bc%26d%23e%25f%2F%C3%BC%3D@example.com");
  EXPECT_EQ(requests[2].query, "code=12%2034%26x");
  ASSERT_EQ(server.mails().size(), 2u);
  EXPECT_EQ(server.mails()[1].to, odd);
}

// A mailed code works once: the first login with it stores full.json and logs one verification
// line of its own, and a second login with the same code is refused and leaves the profile as the
// first login left it.
TEST_F(ProfileService, TheMailedCodeLogsInOnce) {
  HttpsServer server;
  server.serve_profile_file("full.json");

  ASSERT_TRUE(request_login_code(local(server), "alice@example.com", captured.log));
  // Taken from the mail the server recorded for the request above.
  const std::string code = server.last_mailed_code();
  ASSERT_EQ(code.size(), 6u);
  EXPECT_TRUE(login_with_code(local(server), code, profile, captured.log));
  EXPECT_EQ(profile.JSON_data, full_profile());
  EXPECT_EQ(captured.lines, (Lines{kVerified, kVerified}));
  EXPECT_EQ(server.requests().back().query, "code=" + code);

  // Spent: the router refuses it now, and the profile stays as it was.
  captured.lines.clear();
  EXPECT_FALSE(login_with_code(local(server), code, profile, captured.log));
  EXPECT_EQ(captured.lines, (Lines{kVerified, kRefused}));
  EXPECT_EQ(profile.JSON_data, full_profile());
}

// --- TLS and transport failures, for all three requests -------------------

enum class Where { Server, ClosedPort, StalledPort, Unresolvable, BadServerText, EmptyServerText };
// Where the client finds the test authority: SSL_CERT_FILE, SSL_CERT_DIR, or neither, leaving only
// the default store.
enum class Trust { CertFile, CertDir, SystemOnly };
// Verified means success with the verification line; Unchecked means success with no line because
// verification is off; Tls means one red verification-failed line; Transport means one line
// describing a connection failure.
enum class Expect { Verified, Unchecked, Tls, Transport };

struct ReachCase {
  const char* name;
  Where where;
  ServerCert cert;
  const char* host;
  bool verify;
  Trust trust;
  Expect expect;
};

void PrintTo(const ReachCase& c, std::ostream* out) { *out << c.name; }

const ReachCase kReachCases[] = {
    {"trusted_by_cert_file", Where::Server, ServerCert::Trusted, "127.0.0.1", true, Trust::CertFile, Expect::Verified},
    {"trusted_by_cert_dir", Where::Server, ServerCert::Trusted, "localhost", true, Trust::CertDir, Expect::Verified},
    {"authority_unknown_to_system_store", Where::Server, ServerCert::Trusted, "127.0.0.1", true, Trust::SystemOnly,
     Expect::Tls},
    {"unknown_authority", Where::Server, ServerCert::SelfSigned, "127.0.0.1", true, Trust::CertFile, Expect::Tls},
    {"certificate_for_another_host", Where::Server, ServerCert::OtherHost, "127.0.0.1", true, Trust::CertFile,
     Expect::Tls},
    {"verification_off_self_signed", Where::Server, ServerCert::SelfSigned, "127.0.0.1", false, Trust::SystemOnly,
     Expect::Unchecked},
    {"verification_off_other_host", Where::Server, ServerCert::OtherHost, "localhost", false, Trust::CertFile,
     Expect::Unchecked},
    {"closed_port", Where::ClosedPort, ServerCert::Trusted, "127.0.0.1", true, Trust::CertFile, Expect::Transport},
    {"name_does_not_resolve", Where::Unresolvable, ServerCert::Trusted, "", true, Trust::CertFile, Expect::Transport},
    {"stalled_server_times_out", Where::StalledPort, ServerCert::Trusted, "127.0.0.1", true, Trust::CertFile,
     Expect::Transport},
    {"server_text_with_path_query_fragment", Where::BadServerText, ServerCert::Trusted, "", true, Trust::CertFile,
     Expect::Transport},
    {"empty_server_text", Where::EmptyServerText, ServerCert::Trusted, "", false, Trust::CertFile, Expect::Transport},
};

class Reach : public ProfileService, public ::testing::WithParamInterface<ReachCase> {};

TEST_P(Reach, EachRequestReportsTheOutcome) {
  const ReachCase& c = GetParam();
  // Each case serves full.json behind a Digest account that matches the password login below, with
  // a certificate of the case's kind; the stalled port is opened in every case but used only by
  // StalledPort.
  HttpsServer server(HttpsServerOptions{"MD5", "alice", "s3cret", c.cert});
  server.serve_profile_file("full.json");
  test::StalledPort stalled;

  ServiceTarget target{c.host, server.port(), c.verify};
  switch (c.where) {
    case Where::Server: break;
    case Where::ClosedPort: target.port = test::unused_loopback_port(); break;
    case Where::StalledPort:
      target.port = stalled.port();
      // The short limits bound how long the client waits on a port that accepts a connection but
      // never answers.
      target.connect_timeout_ms = 300;
      target.total_timeout_ms = 300;
      break;
    case Where::Unresolvable: target.server = kUnresolvable; break;
    // Taken as a URL this would reach the server itself, on another path.
    case Where::BadServerText: target.server = "127.0.0.1:" + std::to_string(server.port()) + "/x?y#"; break;
    case Where::EmptyServerText: target.server = ""; break;
  }
  // SetUp trusted the authority by file; that trust is dropped first so that the case's Trust
  // value alone decides what the client trusts, and TearDown clears both variables afterwards.
  unsetenv("SSL_CERT_FILE");
  if (c.trust == Trust::CertFile) setenv("SSL_CERT_FILE", HttpsServer::ca_file().c_str(), 1);
  if (c.trust == Trust::CertDir) setenv("SSL_CERT_DIR", HttpsServer::ca_dir().c_str(), 1);

  // Issued before the requests run, so the code login would be admitted if it reached the server.
  const std::string code = server.issue_code();
  const std::vector<std::pair<const char*, std::function<bool()>>> requests = {
      {"code request", [&] { return request_login_code(target, "alice@example.com", captured.log); }},
      {"code login", [&] { return login_with_code(target, code, profile, captured.log); }},
      {"password login", [&] { return login_with_password(target, "alice", "s3cret", profile, captured.log); }},
  };
  // The three requests use one target and must share one outcome; capture and sentinel are reset
  // before each, so one request's lines or stored profile cannot count for another.
  for (const auto& [name, request] : requests) {
    SCOPED_TRACE(name);
    const bool is_code_request = std::string(name) == "code request";
    captured.lines.clear();
    profile.JSON_data = kSentinel;
    const bool ok = request();
    switch (c.expect) {
      case Expect::Verified:
      case Expect::Unchecked:
        EXPECT_TRUE(ok);
        // With verification off a success logs nothing; the code request stores no profile, so
        // only the two logins are compared against full.json.
        EXPECT_EQ(captured.lines, c.expect == Expect::Verified ? Lines{kVerified} : Lines{});
        if (!is_code_request) {
          EXPECT_EQ(profile.JSON_data, full_profile());
        }
        break;
      case Expect::Tls:
        EXPECT_FALSE(ok);
        EXPECT_EQ(captured.lines, Lines{kTlsFailed});
        break;
      case Expect::Transport:
        EXPECT_FALSE(ok);
        ASSERT_EQ(captured.lines.size(), 1u);
        // Only the code request uses the fixed message; the logins give "Request Error: " plus
        // some description, and the request path under cgi-bin must not appear in it.
        if (is_code_request) {
          EXPECT_EQ(captured.lines[0], kCodeTransport);
        } else {
          const auto& [text, colour] = captured.lines[0];
          EXPECT_EQ(colour, Colour::Red);
          EXPECT_EQ(text.rfind("Request Error: ", 0), 0u) << text;
          EXPECT_GT(text.size(), std::string("Request Error: ").size()) << "a description follows";
          EXPECT_EQ(text.find("cgi-bin"), std::string::npos) << text;
        }
        break;
    }
    // Any failed request leaves the sentinel in place.
    if (c.expect != Expect::Verified && c.expect != Expect::Unchecked) {
      EXPECT_EQ(profile.JSON_data, kSentinel);
    }
  }
  // For every target other than the real server, the server's request list stays empty; for
  // BadServerText this shows the text with a path, query and fragment was refused instead of being
  // sent to the server.
  if (c.where != Where::Server) {
    EXPECT_TRUE(server.requests().empty()) << "nothing reached the server";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Reach, ::testing::ValuesIn(kReachCases),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// --- the login code stays out of every logged text -------------------------

TEST_F(ProfileService, TheLoginCodeIsNeverLogged) {
  DEBUG = true;  // every message reaches the capture, hidden ones too
  // Runs a code login against every kind of failure, once with a plain code and once with a code
  // that needs encoding, and checks that no captured line holds the code, its encoded form or
  // "code=".
  HttpsServer server;
  HttpsServer self_signed(HttpsServerOptions{"MD5", "alice", "s3cret", ServerCert::SelfSigned});
  test::StalledPort stalled;
  const int closed = test::unused_loopback_port();
  server.serve_answer(200, "<html>not json</html>", "text/html");

  struct Failure {
    const char* name;
    ServiceTarget target;
  };
  // The last two entries share one target; the "not json" entry first appends the code to the
  // server's code list, so that login passes admission and meets the HTML body.
  const Failure failures[] = {
      {"closed port", {"127.0.0.1", closed, true}},
      {"unresolvable", {kUnresolvable, 443, true}},
      {"bad server text", {"127.0.0.1:" + std::to_string(server.port()) + "/x?y#", server.port(), true}},
      {"timed out", {"127.0.0.1", stalled.port(), true, 300, 300}},
      {"tls failure", {"127.0.0.1", self_signed.port(), true}},
      {"not json (code admitted)", {"127.0.0.1", server.port(), true}},
      {"refused (code unknown)", {"127.0.0.1", server.port(), true}},
  };
  // The second code holds a blank and "&", so its encoded form differs from the raw text, and both
  // forms are searched for.
  for (const std::string code : {"907315", "13 57&x"}) {
    for (const Failure& failure : failures) {
      SCOPED_TRACE(std::string(failure.name) + " / " + code);
      if (std::string(failure.name) == "not json (code admitted)") {
        // Admit this very code so the answer reaches the JSON check.
        std::ofstream(server.dir() + "/state/codes", std::ios::app) << code << "\n";
      }
      captured.lines.clear();
      EXPECT_FALSE(login_with_code(failure.target, code, profile, captured.log));
      ASSERT_FALSE(captured.lines.empty());
      for (const auto& [text, colour] : captured.lines) {
        EXPECT_EQ(text.find(code), std::string::npos) << text;
        EXPECT_EQ(text.find(encode_query_value(code)), std::string::npos) << text;
        EXPECT_EQ(text.find("code="), std::string::npos) << text;
      }
    }
  }
}

// --- the pure parts --------------------------------------------------------

TEST(QueryEncoding, KeepsTheSafeSetAndEncodesEveryOtherByte) {
  // The values kept whole use letters of both cases, digits, ".", "_", "-" and "@"; each other
  // byte shown becomes "%" plus two upper-case hex digits, e.g. a blank gives %20 and byte 0xFF
  // gives %FF. The length-3 constructor keeps the embedded NUL byte.
  const std::pair<std::string, std::string> cases[] = {
      {"alice.smith_1-x@Example.COM", "alice.smith_1-x@Example.COM"},
      {"123456", "123456"},
      {"", ""},
      {"a b", "a%20b"},
      {"+&#%/?=;:", "%2B%26%23%25%2F%3F%3D%3B%3A"},
      {"~!*'()", "%7E%21%2A%27%28%29"},
      {"\xC3\xBC", "%C3%BC"},
      {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
      {"\r\n", "%0D%0A"},
  };
  for (const auto& [value, encoded] : cases) EXPECT_EQ(encode_query_value(value), encoded) << value;
}

TEST(ServiceUrl, IsExactlyTheServerPortPathAndQuery) {
  EXPECT_EQ(service_url("127.0.0.1", 8443, "/cgi-bin/norv_autovpn.cgi"),
            "https://127.0.0.1:8443/cgi-bin/norv_autovpn.cgi");
  EXPECT_EQ(service_url("vpn.example.net", 443, "/cgi-bin/norv_autovpnotp.cgi?mail=a%20b@x.y"),
            "https://vpn.example.net:443/cgi-bin/norv_autovpnotp.cgi?mail=a%20b@x.y");
  EXPECT_EQ(service_url("Router.Example.Net", 65535, "/cgi-bin/norv_autovpn.cgi"),
            "https://Router.Example.Net:65535/cgi-bin/norv_autovpn.cgi");

  const std::pair<const char*, long long> refused[] = {
      {"host/x?y#", 443},  {"host?x", 443},        {"host#x", 443},         {"user@host", 443},
      {"host:80", 443},    {"my host", 443},       {"", 443},               {" host", 443},
      {"1.2.3", 443},      {"2130706433", 443},    {"exa%6Dple.com", 443},  {"host", 0},
      {"host", 65536},     {"host", -1},           {"https://host", 443},   {"host\n", 443},
  };
  for (const auto& [server, port] : refused)
    EXPECT_EQ(service_url(server, port, "/cgi-bin/norv_autovpn.cgi"), std::nullopt) << server << " " << port;
}

}  // namespace
}  // namespace tamblix
