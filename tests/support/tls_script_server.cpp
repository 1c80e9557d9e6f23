#include "tls_script_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <stdexcept>

#include "https_server.h"

namespace tamblix::test {
namespace {

SSL_CTX* context(void* raw) { return static_cast<SSL_CTX*>(raw); }

void set_timeouts(int fd, int milliseconds) {
  timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

}  // namespace

TlsScriptServer::TlsScriptServer(std::string script, After after, const std::string& address)
    : script_(std::move(script)), after_(after) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) throw std::runtime_error("SSL_CTX_new failed");
  ssl_context_ = ctx;
  if (SSL_CTX_use_certificate_chain_file(ctx, HttpsServer::cert_file(ServerCert::Trusted).c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, HttpsServer::key_file(ServerCert::Trusted).c_str(), SSL_FILETYPE_PEM) != 1) {
    SSL_CTX_free(ctx);
    throw std::runtime_error("cannot load the test server certificate");
  }

  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  inet_pton(AF_INET, address.c_str(), &bound.sin_addr);
  socklen_t length = sizeof bound;
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 ||
      listen(listen_fd_, 16) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&bound), &length) != 0 ||
      pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    if (listen_fd_ >= 0) close(listen_fd_);
    SSL_CTX_free(ctx);
    throw std::runtime_error("cannot listen on " + address);
  }
  port_ = ntohs(bound.sin_port);
  thread_ = std::thread([this] { serve(); });
}

TlsScriptServer::~TlsScriptServer() {
  if (write(stop_pipe_[1], "x", 1) < 0) {
  }
  thread_.join();
  for (auto& worker : workers_) worker.join();
  close(listen_fd_);
  close(stop_pipe_[0]);
  close(stop_pipe_[1]);
  SSL_CTX_free(context(ssl_context_));
}

bool TlsScriptServer::stopping(int timeout_ms) const {
  pollfd fd{stop_pipe_[0], POLLIN, 0};
  return poll(&fd, 1, timeout_ms) > 0;
}

void TlsScriptServer::serve() {
  // A client that goes away mid-write must give EPIPE here, not a signal.
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);

  while (true) {
    pollfd fds[2] = {{stop_pipe_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents != 0) return;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    std::lock_guard<std::mutex> lock(workers_mutex_);
    workers_.emplace_back([this, fd] {  // inherits the blocked SIGPIPE
      serve_one(fd);
      close(fd);
    });
  }
}

void TlsScriptServer::serve_one(int fd) {
  set_timeouts(fd, 10000);
  SSL* ssl = SSL_new(context(ssl_context_));
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) != 1) {
    SSL_free(ssl);
    return;
  }
  // The request head; its body (there is none for a GET) is not read. Once
  // it has begun, a pause of a fifth of a second ends it too: curl leaves
  // a very long head half-sent until it hears from the server.
  std::string head;
  char buffer[16384];
  while (head.find("\r\n\r\n") == std::string::npos) {
    int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0) break;
    if (head.empty()) set_timeouts(fd, 200);
    head.append(buffer, static_cast<size_t>(n));
  }
  set_timeouts(fd, 10000);

  auto send_all = [&](const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      int n = SSL_write(ssl, bytes.data() + sent, static_cast<int>(bytes.size() - sent));
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  };

  bool clean = true;
  if (after_ != After::Silent) clean = send_all(script_);
  switch (after_) {
    case After::Close:
      if (clean) SSL_shutdown(ssl);
      break;
    case After::Drop:
      break;
    case After::Hang:
    case After::Silent:
      stopping(-1);
      break;
    case After::Endless: {
      const std::string filler(64 * 1024, ' ');
      while (clean && !stopping(0)) clean = send_all(filler);
      break;
    }
  }
  SSL_free(ssl);
  ERR_clear_error();
}

}  // namespace tamblix::test
