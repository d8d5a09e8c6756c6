#pragma once
// Servers on loopback ports for tests: an in-process HTTP server with exact replies, and a listener that never
// answers.

#include <httplib.h>

#include <cstdint>
#include <string>
#include <thread>

namespace corvane::testing {

// An HTTP server on 127.0.0.1, serving on a thread of its own from construction. Routes are added before the
// first request is sent.
class LoopbackServer {
 public:
  // Serves on an ephemeral port, or on `port` when it can be bound (see bound()).
  explicit LoopbackServer(std::uint16_t port = 0);
  // Stops serving and joins the server thread.
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  httplib::Server& routes() { return server_; }
  bool bound() const { return port_ > 0; }
  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// A TCP listener on 127.0.0.1 that completes connections up to its backlog and never reads or answers them.
class SilentListener {
 public:
  // Listens on an ephemeral port, or on `port` (see listening()).
  explicit SilentListener(std::uint16_t port = 0, int backlog = 64);
  ~SilentListener() { close(); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  bool listening() const { return fd_ >= 0; }
  // The port it listens on; it stays known after close().
  std::uint16_t port() const { return port_; }
  // Stops listening: connections to the port are refused from now on.
  void close();

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace corvane::testing
