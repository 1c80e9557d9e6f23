/*
 * Runs lighttpd as a real HTTPS server on a loopback port for tests. A single Authority per
 * process uses openssl to make a test CA and three server certificates. HttpsServer copies the CGI
 * scripts into its own temporary directory, writes the answers to serve into state files, fills
 * the config template, and starts lighttpd, retrying on a new port if one is lost. Tests then read
 * back the requests, mails and codes logged as JSON lines in the same state directory.
 * unused_loopback_port and StalledPort supply ports that refuse connections or accept them without
 * ever answering.
 */
#include "https_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "child_process.h"

namespace tamblix::test {
namespace {

namespace fs = std::filesystem;

const std::string kHttpsData = std::string(TAMBLIX_SUPPORT_DIR) + "/https";

std::string make_temp_dir(const char* prefix) {
  std::string pattern = std::string("/tmp/") + prefix + "XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

void remove_tree(const std::string& dir) {
  // This prefix covers both the authority and the server directories made by make_temp_dir.
  if (dir.rfind("/tmp/tamblix-", 0) != 0) return;
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string find_program(const std::string& name) {
  // Not PATH alone: a test may have put its stand-ins first and left /usr/sbin out.
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
    std::string candidate = std::string(dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  throw std::runtime_error(name + " is not installed (scripts/install-deps)");
}

void run_openssl(std::vector<std::string> args) {
  args.insert(args.begin(), find_program("openssl"));
  // An empty environment map makes run_child inherit this process's environment.
  ChildResult result = run_child(args, {});
  if (result.exit_status != 0) throw std::runtime_error("openssl failed: " + result.err);
}

// The search resumes after the inserted text, so a replacement that contains from is never
// replaced again.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The test authority and the server certificates, made once per test process.
class Authority {
 public:
  // Built on first use, once per process, and destroyed at exit. Any HttpsServer or certificate
  // path call makes the certificates exist first.
  static const Authority& get() {
    static Authority authority;
    return authority;
  }
  // Only the process that made it removes it, not a forked child that exits.
  ~Authority() {
    if (getpid() == owner_) remove_tree(dir);
  }

  std::string dir;
  std::string cert_path(ServerCert cert) const { return dir + "/" + base(cert) + ".pem"; }
  std::string key_path(ServerCert cert) const { return dir + "/" + base(cert) + ".key"; }

 private:
  static std::string base(ServerCert cert) {
    switch (cert) {
      case ServerCert::Trusted: return "server";
      case ServerCert::SelfSigned: return "self-signed";
      case ServerCert::OtherHost: return "other-host";
    }
    return "server";
  }

  pid_t owner_ = getpid();

  Authority() : dir(make_temp_dir("tamblix-authority-")) {
    const std::vector<std::string> ec_key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"};
    auto req = [&](std::vector<std::string> extra) {
      std::vector<std::string> args = {"req", "-x509", "-days", "3"};
      args.insert(args.end(), ec_key.begin(), ec_key.end());
      args.insert(args.end(), extra.begin(), extra.end());
      run_openssl(args);
    };
    const std::string ca = dir + "/ca.pem", ca_key = dir + "/ca.key";
    req({"-keyout", ca_key, "-out", ca, "-subj", "/CN=Tamblix Test Authority"});
    const std::vector<std::string> leaf = {"-addext", "basicConstraints=critical,CA:FALSE", "-addext",
                                           "extendedKeyUsage=serverAuth"};
    const std::string local_names = "subjectAltName=DNS:localhost,IP:127.0.0.1";
    std::vector<std::string> args = {"-CA", ca, "-CAkey", ca_key, "-keyout", key_path(ServerCert::Trusted),
                                     "-out", cert_path(ServerCert::Trusted), "-subj", "/CN=localhost",
                                     "-addext", local_names};
    args.insert(args.end(), leaf.begin(), leaf.end());
    req(args);
    args = {"-keyout", key_path(ServerCert::SelfSigned), "-out", cert_path(ServerCert::SelfSigned),
            "-subj", "/CN=localhost", "-addext", local_names};
    args.insert(args.end(), leaf.begin(), leaf.end());
    req(args);
    args = {"-CA", ca, "-CAkey", ca_key, "-keyout", key_path(ServerCert::OtherHost),
            "-out", cert_path(ServerCert::OtherHost), "-subj", "/CN=other.invalid",
            "-addext", "subjectAltName=DNS:other.invalid"};
    args.insert(args.end(), leaf.begin(), leaf.end());
    req(args);
    // SSL_CERT_DIR wants a directory of hashed links.
    mkdir((dir + "/certs").c_str(), 0755);
    fs::copy_file(ca, dir + "/certs/ca.pem");
    // openssl rehash adds the hash-named links next to the copied CA file.
    run_openssl({"rehash", dir + "/certs"});
  }
};

// True once something on this port accepts a loopback connection; used to tell when lighttpd is
// ready.
bool port_answers(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

std::vector<nlohmann::json> read_json_lines(const std::string& path) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(read_text(path));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

}  // namespace

// Binding to port 0 lets the kernel choose a free port. The socket is closed before returning, so
// the port can be taken again before the caller binds it.
int unused_loopback_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error("cannot find a free port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

// Listens on a kernel-chosen loopback port but never accepts. The kernel queues connections, yet
// nothing ever reads from or answers them.
StalledPort::StalledPort() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd_, 16) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("cannot listen on loopback");
  port_ = ntohs(address.sin_port);
}

StalledPort::~StalledPort() {
  if (fd_ >= 0) close(fd_);
}

// The catch stops any started server and removes the directory, because the destructor does not
// run for a constructor that throws.
HttpsServer::HttpsServer(HttpsServerOptions options) : options_(std::move(options)), owner_(getpid()) {
  Authority::get();
  dir_ = make_temp_dir("tamblix-https-");
  try {
    fs::create_directories(dir_ + "/www/cgi-bin");
    fs::create_directories(dir_ + "/state");
    for (const char* script : {"norv_autovpn.cgi", "norv_autovpnotp.cgi", "kavro_state.py"})
      fs::copy_file(kHttpsData + "/cgi-bin/" + script, dir_ + "/www/cgi-bin/" + script);
    // Writes the single accepted user as "user:password".
    write_text(dir_ + "/users", options_.user + ":" + options_.password + "\n");
    write_text(state("codes"), "");
    write_text(state("mailbox.jsonl"), "");
    write_text(state("requests.jsonl"), "");
    // Until a test sets another mail answer, the mail script is set to answer 200 with {"result":
    // "sent"}.
    serve_mail_answer(200, "{\"result\": \"sent\"}\n");
    start();
  } catch (...) {
    stop();
    remove_tree(dir_);
    throw;
  }
}

HttpsServer::~HttpsServer() {
  // Without this check, a forked child that exits would stop the parent's server and delete its
  // directory.
  if (getpid() != owner_) return;  // a forked child leaves the parent's server alone
  stop();
  remove_tree(dir_);
}

std::string HttpsServer::url(const std::string& path) const {
  return "https://" + std::string(kHost) + ":" + std::to_string(port_) + path;
}

std::string HttpsServer::ca_file() { return Authority::get().dir + "/ca.pem"; }
std::string HttpsServer::ca_dir() { return Authority::get().dir + "/certs"; }

std::string HttpsServer::cert_file(ServerCert cert) { return Authority::get().cert_path(cert); }
std::string HttpsServer::key_file(ServerCert cert) { return Authority::get().key_path(cert); }

std::map<std::string, std::string> HttpsServer::client_environment() {
  return {{"SSL_CERT_FILE", ca_file()}};
}

// An absolute name is used as given; any other name is looked up among the bundled profile
// fixtures.
std::string HttpsServer::fixture_path(const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  return kHttpsData + "/profiles/" + name;
}

std::string HttpsServer::state(const std::string& name) const { return dir_ + "/state/" + name; }

// Each answer is three files named after which: the body, the content type and the status code.
void HttpsServer::set_answer(const std::string& which, int status, const std::string& body,
                             const std::string& content_type) {
  write_text(state(which + ".body"), body);
  write_text(state(which + ".type"), content_type);
  write_text(state(which + ".status"), std::to_string(status));
}

void HttpsServer::serve_profile_file(const std::string& fixture) {
  std::string path = fixture_path(fixture);
  if (access(path.c_str(), R_OK) != 0) throw std::runtime_error("no fixture " + path);
  set_answer("login", 200, read_text(path), "application/json");
}

void HttpsServer::serve_profile_text(const std::string& json_text) {
  set_answer("login", 200, json_text, "application/json");
}

void HttpsServer::serve_answer(int status, const std::string& body, const std::string& content_type) {
  set_answer("login", status, body, content_type);
}

void HttpsServer::serve_mail_answer(int status, const std::string& body, const std::string& content_type) {
  set_answer("mail", status, body, content_type);
}

std::vector<MailedCode> HttpsServer::mails() const {
  std::vector<MailedCode> result;
  for (const auto& line : read_json_lines(state("mailbox.jsonl")))
    result.push_back({line.at("to").get<std::string>(), line.at("code").get<std::string>()});
  return result;
}

std::string HttpsServer::last_mailed_code() const {
  auto all = mails();
  return all.empty() ? std::string() : all.back().code;
}

// Draws a random number and pads it to six digits, so 4217 becomes "004217". The code is appended
// to the codes file and returned. The generator is seeded once and shared by every server in the
// process.
std::string HttpsServer::issue_code() {
  static std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<int> digits(0, 999999);
  std::string code = std::to_string(digits(generator));
  code.insert(0, 6 - code.size(), '0');
  std::ofstream out(state("codes"), std::ios::app);
  out << code << "\n";
  return code;
}

std::vector<ServedRequest> HttpsServer::requests() const {
  std::vector<ServedRequest> result;
  for (const auto& line : read_json_lines(state("requests.jsonl")))
    result.push_back({line.at("script").get<std::string>(), line.at("query").get<std::string>(),
                      line.at("remote_user").get<std::string>()});
  return result;
}

std::string HttpsServer::error_log() const { return read_text(dir_ + "/error.log"); }

// Fills the template's placeholders with this server's directory, current port, the chosen
// certificate and key, and the digest algorithm from the options.
void HttpsServer::write_config() {
  std::string config = read_text(kHttpsData + "/lighttpd.conf.in");
  const Authority& authority = Authority::get();
  replace_all(config, "@DIR@", dir_);
  replace_all(config, "@PORT@", std::to_string(port_));
  replace_all(config, "@CERT@", authority.cert_path(options_.cert));
  replace_all(config, "@KEY@", authority.key_path(options_.cert));
  replace_all(config, "@ALGORITHM@", options_.digest_algorithm);
  write_text(dir_ + "/lighttpd.conf", config);
}

// Makes up to five attempts. Each picks a port, rewrites the config, and starts lighttpd in the
// foreground with its output in lighttpd.out. It then checks every 5 ms for up to 15 seconds until
// the port answers. If lighttpd exits first, that attempt ends and the next one starts on a new
// port.
void HttpsServer::start() {
  const std::string lighttpd = find_program("lighttpd");
  const std::string config_path = dir_ + "/lighttpd.conf";
  const std::string output_path = dir_ + "/lighttpd.out";
  // The free port is only free until someone else takes it: try a few.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = unused_loopback_port();
    write_config();
    std::vector<std::string> words = {lighttpd, "-D", "-f", config_path};
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int output = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The parent's pid is read before fork, so the child can detect a parent that died before the
    // death signal was armed.
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      // Only async-signal-safe calls between fork and exec.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(127);
      int null_in = open("/dev/null", O_RDONLY);
      if (null_in >= 0) dup2(null_in, 0);
      if (output >= 0) {
        dup2(output, 1);
        dup2(output, 2);
      }
      execv(argv[0], argv.data());
      _exit(127);
    }
    if (output >= 0) close(output);
    pid_ = pid;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      if (port_answers(port_)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Kills a server that is still running but never answered, before trying the next port.
    stop();
  }
  // After five failed attempts, the error carries lighttpd's own output and error log.
  throw std::runtime_error("lighttpd did not start: " + read_text(output_path) + error_log());
}

// Sends SIGTERM and checks for exit every 5 ms, 400 times, about two seconds in all. After that it
// sends SIGKILL and waits without a limit. pid_ is set to -1 either way, so a second call does
// nothing.
void HttpsServer::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  for (int i = 0; i < 400; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace tamblix::test
