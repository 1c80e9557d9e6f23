// A TLS server for answers that lighttpd never gives: a hostile or broken
// router. It listens on a loopback address, completes the TLS handshake
// with the test authority's certificate for localhost / 127.0.0.1
// (https_server.h), reads the request head, sends the scripted bytes as
// they stand (status line, headers, body), and then does what `After`
// says. Each connection is served on a thread of its own.
//
//   tamblix::test::TlsScriptServer server(
//       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"0Ver", After::Close);
//   ... request https://127.0.0.1:<server.port()>/... ...
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tamblix::test {

class TlsScriptServer {
 public:
  enum class After {
    Close,      // close_notify, then close the connection
    Drop,       // close the socket without close_notify
    Hang,       // keep the connection open and silent until destroyed
    Endless,    // send filler bytes until the client goes away
    Silent,     // send nothing at all (not even the script), then hang
  };

  explicit TlsScriptServer(std::string script, After after = After::Close,
                           const std::string& address = "127.0.0.1");
  ~TlsScriptServer();
  TlsScriptServer(const TlsScriptServer&) = delete;
  TlsScriptServer& operator=(const TlsScriptServer&) = delete;

  int port() const { return port_; }
  // Connections accepted so far (a TCP connect counts, handshake or not).
  int connections() const { return connections_.load(); }

 private:
  void serve();
  void serve_one(int fd);
  bool stopping(int timeout_ms) const;

  std::string script_;
  After after_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> connections_{0};
  void* ssl_context_ = nullptr;  // SSL_CTX, kept out of this header
  std::thread thread_;
  std::mutex workers_mutex_;
  std::vector<std::thread> workers_;
};

}  // namespace tamblix::test
