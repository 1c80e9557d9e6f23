// A real HTTPS server for tests of the profile service: lighttpd (Debian's,
// with mod_openssl, mod_auth Digest and mod_cgi) started as a child of the
// test on a free loopback port, with certificates from a throw-away test
// authority that openssl makes when the test process first needs one.
//
// What it serves (the CGI scripts live in tests/support/https/cgi-bin/):
//   /cgi-bin/norv_autovpn.cgi     behind HTTP Digest (user, password and
//                                 algorithm from HttpsServerOptions); answers
//                                 the login answer (by default 404 until a
//                                 test sets one with serve_profile_*/serve_answer).
//   /cgi-bin/norv_autovpnotp.cgi  no authentication.
//     ?mail=ADDR   "mails" a fresh six-digit code: appends {to, code} to the
//                  mailbox (mails()), then answers the mail answer (200 by
//                  default; serve_mail_answer changes it).
//     ?code=CODE   admits a code that was mailed or issue_code()d, once, and
//                  answers the login answer; any other code gets 403.
//   Every request that reaches a script is recorded (requests()): the raw
//   query string exactly as it arrived and the authenticated user.
//
// Typical use:
//   tamblix::test::HttpsServer server;                 // MD5 Digest, alice / s3cret
//   server.serve_profile_file("full.json");           // tests/support/https/profiles/
//   setenv("SSL_CERT_FILE", server.ca_file().c_str(), 1);  // or client_environment()
//   ... request https://127.0.0.1:<server.port()>/cgi-bin/norv_autovpn.cgi ...
//   std::string code = server.last_mailed_code();
//
// Clients under test trust the test authority only through SSL_CERT_FILE (or
// SSL_CERT_DIR = ca_dir()); the system's store is never touched. The server
// certificate names "localhost" and 127.0.0.1. ServerCert::SelfSigned and
// ServerCert::OtherHost (signed by the test authority for "other.invalid")
// serve the verification failures.
//
// HTTP/2 is turned off: lighttpd 1.4.69 breaks HTTP/2 answers that carry
// two Digest challenges, and nothing here needs HTTP/2.
//
// Lifetime: the destructor stops lighttpd by its process id (SIGTERM, then
// SIGKILL) and removes the server's temporary directory. lighttpd also gets
// SIGTERM if the thread that made the server ends first, so make the server
// on a thread that outlives it (the test's own thread). The authority's
// directory lives until the test process exits.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tamblix::test {

enum class ServerCert {
  Trusted,     // signed by the test authority for localhost / 127.0.0.1
  SelfSigned,  // localhost / 127.0.0.1, signed by itself (an unknown authority)
  OtherHost,   // signed by the test authority, but for "other.invalid" only
};

struct HttpsServerOptions {
  // "MD5", "SHA-256", or "MD5|SHA-256" to offer both challenges.
  std::string digest_algorithm = "MD5";
  // The one account of the Digest login. The password may hold ":"; the
  // user may not (lighttpd's user file splits at the first ":").
  std::string user = "alice";
  std::string password = "s3cret";
  ServerCert cert = ServerCert::Trusted;
};

struct MailedCode {
  std::string to;    // the address after decoding the query
  std::string code;  // six digits
};

struct ServedRequest {
  std::string script;       // "norv_autovpn.cgi" or "norv_autovpnotp.cgi"
  std::string query;        // raw QUERY_STRING, still percent-encoded
  std::string remote_user;  // the Digest user; empty without authentication
};

class HttpsServer {
 public:
  explicit HttpsServer(HttpsServerOptions options = {});
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  static constexpr const char* kHost = "127.0.0.1";
  int port() const { return port_; }
  // "https://127.0.0.1:<port>" + path
  std::string url(const std::string& path = "") const;

  // The test authority's certificate (PEM file) and a hashed directory
  // holding it, for SSL_CERT_FILE / SSL_CERT_DIR.
  static std::string ca_file();
  static std::string ca_dir();
  // {"SSL_CERT_FILE": ca_file()}, to merge into a child's environment.
  static std::map<std::string, std::string> client_environment();
  // The certificate and key files of each server certificate, for other
  // servers of the tests (tls_script_server.h).
  static std::string cert_file(ServerCert cert);
  static std::string key_file(ServerCert cert);

  // The login answer (password login, and an admitted code login):
  // a document from tests/support/https/profiles/ (or an absolute path),
  // a text, or any status and raw body (empty body allowed).
  void serve_profile_file(const std::string& fixture);
  void serve_profile_text(const std::string& json_text);
  void serve_answer(int status, const std::string& body, const std::string& content_type = "text/html");

  // The answer to ?mail= (the code is mailed whatever the answer).
  void serve_mail_answer(int status, const std::string& body,
                         const std::string& content_type = "application/json");

  // The mailbox, oldest first; last_mailed_code() is empty when none came.
  std::vector<MailedCode> mails() const;
  std::string last_mailed_code() const;
  // A code that ?code= admits once, as though it had been mailed.
  std::string issue_code();

  // Requests that reached a script (a refused Digest login never does).
  std::vector<ServedRequest> requests() const;

  // The server's temporary directory and lighttpd's error log.
  const std::string& dir() const { return dir_; }
  std::string error_log() const;

  // Path of a profile fixture in tests/support/https/profiles/.
  static std::string fixture_path(const std::string& name);

 private:
  void write_config();
  void start();
  void stop();
  void set_answer(const std::string& which, int status, const std::string& body,
                  const std::string& content_type);
  std::string state(const std::string& name) const;

  HttpsServerOptions options_;
  std::string dir_;
  int port_ = 0;
  int pid_ = -1;
  int owner_;  // process that started lighttpd
};

// A loopback port that nothing listens on (for "connection refused").
int unused_loopback_port();

// Listens on a loopback port and never accepts: connections are made by the
// kernel and then hang, which is how a stalled server looks to a client.
class StalledPort {
 public:
  StalledPort();
  ~StalledPort();
  StalledPort(const StalledPort&) = delete;
  StalledPort& operator=(const StalledPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace tamblix::test
