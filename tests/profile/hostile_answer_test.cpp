// A hostile or broken router: answers too large, too deep, cut short,
// redirected elsewhere or never given. Each ends as the matching failure
// within the time-out, and the client's memory stays bounded.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "https_server.h"
#include "profile/profile_service.h"
#include "profile/service_request.h"
#include "shell/process_values.h"
#include "tls_script_server.h"

namespace tamblix {
namespace {

using test::HttpsServer;
using test::TlsScriptServer;
using After = TlsScriptServer::After;
using Line = std::pair<std::string, Colour>;
using Lines = std::vector<Line>;

const Line kVerified{"Server Certificate Verification Successful.", Colour::Green};
const Line kCodeTransport{"Request Error while connecting to server.", Colour::Red};
const Line kRefused{"Error! VPN connection attempt unsuccessful.", Colour::Red};
const Line kNotJson{"Error decoding JSON response.", Colour::Red};
const Line kTooLarge{"Request Error: the answer is larger than 16 MiB", Colour::Red};
const Json kSentinel = {{"0Version", "earlier"}};

// A document `depth` levels deep: the top object, then nested arrays.
std::string nested(int depth) {
  return "{\"0Version\": \"1\", \"x\": " + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

// A valid profile of exactly `size` bytes.
std::string document_of_size(std::size_t size) {
  const std::string head = "{\"0Version\": \"1\", \"pad\": \"";
  const std::string tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), 'p') + tail;
}

TEST(ProfileAdmission, DeepNestingIsRefusedBeforeItIsRead) {
  struct Case {
    const char* name;
    std::string body;
    BodyVerdict verdict;
  };
  const Case cases[] = {
      {"at the limit", nested(kMaxDocumentDepth), BodyVerdict::Admitted},
      {"one level more", nested(kMaxDocumentDepth + 1), BodyVerdict::NotJson},
      // Copying or printing this would recurse a million times.
      {"a million levels", nested(1'000'000), BodyVerdict::NotJson},
      {"objects count too", "{\"0Version\": 1, \"a\": " + std::string(200, '{') + std::string(200, '}'),
       BodyVerdict::NotJson},
      {"brackets inside texts do not count",
       "{\"0Version\": \"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"}", BodyVerdict::Admitted},
      {"not JSON", "<html>", BodyVerdict::NotJson},
      {"no version", "{\"VPN\": []}", BodyVerdict::NotProfile},
  };
  for (const auto& c : cases) {
    Json document = kSentinel;
    EXPECT_EQ(admit_profile_body(c.body, document), c.verdict) << c.name;
    if (c.verdict != BodyVerdict::Admitted) {
      EXPECT_EQ(document, kSentinel) << c.name;
    }
  }
}

// --- over the network -------------------------------------------------------

struct CapturedLog {
  MessageLog log;
  Lines lines;
  CapturedLog() {
    log.set_window_sink([this](const std::string& message, Colour colour) { lines.emplace_back(message, colour); });
  }
};

class HostileRouter : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { init_profile_service(); }
  void SetUp() override {
    DEBUG = false;
    setenv("SSL_CERT_FILE", HttpsServer::ca_file().c_str(), 1);
    unsetenv("SSL_CERT_DIR");
  }
  void TearDown() override { unsetenv("SSL_CERT_FILE"); }

  // The three requests against one port, each with the lines it logged and
  // whether it succeeded.
  struct Outcome {
    const char* request;
    bool ok;
    Lines lines;
  };
  std::vector<Outcome> all_requests(const ServiceTarget& code_target, const ServiceTarget& login_target) {
    std::vector<Outcome> outcomes;
    const std::vector<std::pair<const char*, std::function<bool(CapturedLog&, Profile&)>>> requests = {
        {"code request",
         [&](CapturedLog& c, Profile&) { return request_login_code(code_target, "a@example.net", c.log); }},
        {"code login", [&](CapturedLog& c, Profile& p) { return login_with_code(login_target, "123456", p, c.log); }},
        {"password login",
         [&](CapturedLog& c, Profile& p) { return login_with_password(login_target, "alice", "s3cret", p, c.log); }},
    };
    for (const auto& [name, request] : requests) {
      CapturedLog captured;
      Profile profile;
      profile.JSON_data = kSentinel;
      const bool ok = request(captured, profile);
      if (!ok) {
        EXPECT_EQ(profile.JSON_data, kSentinel) << name << ": a failed request changes nothing";
      }
      outcomes.push_back({name, ok, captured.lines});
    }
    return outcomes;
  }
};

// What each request ends with: success with the verified line, or the
// verified line and a failure, or a failure alone. A Request Error's
// description is checked for its start only (it is curl's wording).
struct Expected {
  bool ok;
  Lines lines;
  std::string request_error_start;  // for a transport failure of a login
};

struct NetworkCase {
  const char* name;
  std::string script;
  After after;
  Expected code_request, logins;
};

void PrintTo(const NetworkCase& c, std::ostream* out) { *out << c.name; }

const std::string kJsonHead = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";

const NetworkCase kNetworkCases[] = {
    {"accepts_and_never_answers", "", After::Silent,
     {false, {kCodeTransport}, ""},
     {false, {}, "Request Error: "}},
    {"closes_in_the_middle_of_the_body", kJsonHead + "Content-Length: 1000\r\n\r\n{\"0Version\": \"1\", ", After::Close,
     {false, {kCodeTransport}, ""},
     {false, {}, "Request Error: "}},
    {"drops_the_connection_in_the_body", kJsonHead + "Content-Length: 1000\r\n\r\n{\"0Version\": \"1\", ", After::Drop,
     {false, {kCodeTransport}, ""},
     {false, {}, "Request Error: "}},
    {"stops_sending_in_the_body", kJsonHead + "Content-Length: 1000\r\n\r\n{\"0Version\": \"1\", ", After::Hang,
     {false, {kCodeTransport}, ""},
     {false, {}, "Request Error: "}},
    // Nothing follows a redirect: the code counts as sent, a login as refused.
    {"redirects_to_another_host",
     "HTTP/1.1 302 Found\r\nLocation: https://127.0.0.2:@OTHER@/cgi-bin/norv_autovpn.cgi\r\n"
     "Content-Length: 0\r\n\r\n",
     After::Close,
     {true, {kVerified}, ""},
     {false, {kVerified, kRefused}, ""}},
    {"announces_more_than_16_MiB", kJsonHead + "Content-Length: 16777217\r\n\r\n{\"0Version\": \"1\"", After::Close,
     {false, {kCodeTransport}, ""},
     {false, {kTooLarge}, ""}},
    // The body is dropped by the code request, so only the time-out ends it.
    {"sends_without_end", kJsonHead + "Connection: close\r\n\r\n{\"0Version\": \"1\", \"pad\": \"", After::Endless,
     {false, {kCodeTransport}, ""},
     {false, {kTooLarge}, ""}},
};

class BrokenAnswer : public HostileRouter, public ::testing::WithParamInterface<NetworkCase> {};

TEST_P(BrokenAnswer, EndsAsItsFailureWithinTheTimeOut) {
  const NetworkCase& c = GetParam();
  TlsScriptServer other("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", After::Close, "127.0.0.2");
  std::string script = c.script;
  if (auto at = script.find("@OTHER@"); at != std::string::npos) script.replace(at, 7, std::to_string(other.port()));
  TlsScriptServer server(script, c.after);

  ServiceTarget target{"127.0.0.1", server.port(), true};
  target.connect_timeout_ms = 5000;
  target.total_timeout_ms = 1500;
  ServiceTarget login_target = target;
  if (c.after == After::Endless) login_target.total_timeout_ms = 60000;  // the cap must end it, not the clock

  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  const std::vector<Outcome> outcomes = all_requests(target, login_target);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  rusage after{};
  getrusage(RUSAGE_SELF, &after);

  for (const Outcome& outcome : outcomes) {
    SCOPED_TRACE(outcome.request);
    const bool is_code_request = std::string(outcome.request) == "code request";
    const Expected& expected = is_code_request ? c.code_request : c.logins;
    EXPECT_EQ(outcome.ok, expected.ok);
    if (expected.request_error_start.empty()) {
      EXPECT_EQ(outcome.lines, expected.lines);
    } else {
      ASSERT_EQ(outcome.lines.size(), 1u);
      EXPECT_EQ(outcome.lines[0].first.rfind(expected.request_error_start, 0), 0u) << outcome.lines[0].first;
      EXPECT_EQ(outcome.lines[0].second, Colour::Red);
      EXPECT_EQ(outcome.lines[0].first.find("123456"), std::string::npos) << "the code is never shown";
    }
  }
  EXPECT_EQ(other.connections(), 0) << "the redirect was not followed";
  // A hang would never get here; this only bounds a runaway.
  EXPECT_LT(elapsed, std::chrono::seconds(90));
  // ru_maxrss is in KiB: the three requests together stay far below what an
  // unbounded body would take. AddressSanitizer keeps freed memory in its
  // quarantine (256 MiB by default), so the bound only holds without it.
#ifndef __SANITIZE_ADDRESS__
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024);
#endif
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenAnswer, ::testing::ValuesIn(kNetworkCases),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// Through the lighttpd test server: the limit is 16 MiB of body exactly.
TEST_F(HostileRouter, AProfileOfSixteenMebibytesIsReadAndOneByteMoreIsNot) {
  struct Case {
    std::size_t size;
    bool admitted;
  };
  for (const Case& c : {Case{kMaxAnswerBytes, true}, Case{kMaxAnswerBytes + 1, false}}) {
    SCOPED_TRACE(c.size);
    HttpsServer server;
    server.serve_profile_text(document_of_size(c.size));
    CapturedLog captured;
    Profile profile;
    profile.JSON_data = kSentinel;
    const bool admitted = login_with_password({"127.0.0.1", server.port(), true}, "alice", "s3cret", profile,
                                              captured.log);
    EXPECT_EQ(admitted, c.admitted);
    EXPECT_EQ(captured.lines, c.admitted ? Lines{kVerified} : Lines{kTooLarge});
    if (c.admitted) {
      EXPECT_EQ(profile.JSON_data["pad"].get_ref<const std::string&>().size(), c.size - 28);
    }
  }
}

}  // namespace
}  // namespace tamblix
