#pragma once
// An in-process HTTP server standing for the worker where a test needs exact replies.

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace corvane::testing {

class FakeWorker {
 public:
  FakeWorker() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() before the accept loop runs would be lost, so wait for it.
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~FakeWorker() {
    server_.stop();
    thread_.join();
  }
  httplib::Server& routes() { return server_; }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace corvane::testing
