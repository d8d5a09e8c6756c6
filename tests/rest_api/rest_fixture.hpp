#pragma once
// A WorkerState and RestApiState over a temporary folder, a server on a free loopback port, and a raw HTTP client
// that sends exactly the bytes a test writes.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "platform/port_probe.hpp"
#include "rest_api/rest_api_state.hpp"
#include "rest_api/server_lifecycle.hpp"
#include "state/temp_dir.hpp"
#include "state/worker_state.hpp"
#include "support/port_reservation.hpp"

namespace corvane::testing {

struct RawReply {
  int status = 0;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;
  bool connected = false;

  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool has(const std::string& name) const { return headers.count(name) > 0; }
};

// Whether 127.0.0.1:`port` accepts a connection (closed at once).
inline bool can_connect(std::uint16_t port) {
  int sock = socket(AF_INET, SOCK_STREAM, 0);
  if (sock < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(sock);
  return ok;
}

// Sends `bytes` to 127.0.0.1:`port` and reads until the server closes.
inline RawReply raw_exchange(std::uint16_t port, const std::string& bytes) {
  RawReply reply;
  int sock = socket(AF_INET, SOCK_STREAM, 0);
  if (sock < 0) return reply;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(sock);
    return reply;
  }
  reply.connected = true;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(sock, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string text;
  char buffer[65536];
  for (ssize_t n; (n = recv(sock, buffer, sizeof buffer, 0)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(sock);
  auto head_end = text.find("\r\n\r\n");
  if (head_end == std::string::npos) return reply;
  std::string head = text.substr(0, head_end);
  reply.body = text.substr(head_end + 4);
  reply.status = std::stoi(head.substr(9, 3));
  std::size_t line_start = head.find("\r\n");
  while (line_start != std::string::npos) {
    line_start += 2;
    auto line_end = head.find("\r\n", line_start);
    std::string line = head.substr(line_start, line_end - line_start);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(value.begin());
      reply.headers.emplace(name, value);
    }
    line_start = line_end;
  }
  if (reply.header("transfer-encoding") == "chunked") {
    std::string decoded;
    std::size_t at = 0;
    while (at < reply.body.size()) {
      auto eol = reply.body.find("\r\n", at);
      std::size_t size = std::stoul(reply.body.substr(at, eol - at), nullptr, 16);
      if (size == 0) break;
      decoded += reply.body.substr(eol + 2, size);
      at = eol + 2 + size + 2;
    }
    reply.body = decoded;
  }
  return reply;
}

inline void start_rest_server(std::shared_ptr<WorkerState> worker, const std::shared_ptr<RestApiState>& api,
                              std::vector<RouteRow> rows, std::uint16_t& port);

class RestFixture {
 public:
  RestFixture() {
    worker_ = std::make_shared<WorkerState>();
    worker_->app_data_dir = dir_.path() / "app";
    std::filesystem::create_directories(worker_->app_data_dir);
    worker_->settings_path = worker_->app_data_dir / "corvane-settings.json";
    worker_->default_output_dir = dir_.path() / "output";
    *worker_->output_dir.lock("").value() = worker_->default_output_dir;
    port_ = reservation_.port();
    api_ = make_rest_api_state("127.0.0.1", std::to_string(port_));
  }
  ~RestFixture() { drain_rest_server(*api_, std::chrono::seconds(10)); }

  WorkerState& worker() { return *worker_; }
  std::shared_ptr<WorkerState> worker_ptr() { return worker_; }
  RestApiState& api() { return *api_; }
  std::shared_ptr<RestApiState> api_ptr() { return api_; }
  std::uint16_t port() const { return port_; }
  const std::filesystem::path& root() const { return dir_.path(); }

  void set_key(std::optional<std::string> key) { *worker_->api_key.lock("").value() = std::move(key); }

  // Starts a server with `rows` (the full table when empty) and waits until it serves (start_rest_server).
  void start(std::vector<RouteRow> rows = {}) {
    if (rows.empty()) rows = rest_route_table();
    start_rest_server(worker_, api_, std::move(rows), port_);
  }

  template <class Condition>
  static bool wait_until(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
  }

  // A request with Host 127.0.0.1:port (unless `headers` names one or "-Host" leaves it out) and Connection: close.
  RawReply send(const std::string& method, const std::string& target, std::string headers = {},
                const std::string& body = {}, bool with_length = true) const {
    std::string text = method + " " + target + " HTTP/1.1\r\n";
    if (headers.find("Host:") == std::string::npos && headers.find("-Host") == std::string::npos) {
      text += "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    }
    if (auto at = headers.find("-Host\r\n"); at != std::string::npos) headers.erase(at, 7);
    text += headers;
    if (with_length && (!body.empty() || method == "POST" || method == "PUT")) {
      text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    text += "Connection: close\r\n\r\n" + body;
    return raw_exchange(port_, text);
  }

 private:
  TempDir dir_;
  std::shared_ptr<WorkerState> worker_;
  std::shared_ptr<RestApiState> api_;
  // The API port, held on every address for the fixture's life; the server binds it beside the hold.
  PortReservation reservation_;
  std::uint16_t port_ = 0;
};

// Starts a server with `rows` on `api` and waits until it serves. The probed port can be taken by another process
// before the server binds it: then the server starts again on a fresh port, written to `port` and `api`.
inline void start_rest_server(std::shared_ptr<WorkerState> worker, const std::shared_ptr<RestApiState>& api,
                              std::vector<RouteRow> rows, std::uint16_t& port) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::thread([worker, api, rows]() mutable { serve_rest_api(worker, api, std::move(rows)); }).detach();
    auto failed = [&] {  // this attempt's port could not be bound
      auto error = last_rest_api_error(*api);
      return !api->running.load() && error && error->find(":" + std::to_string(port) + ":") != std::string::npos;
    };
    RestFixture::wait_until([&] { return (api->running.load() && can_connect(port)) || failed(); },
                            std::chrono::seconds(60));
    if (api->running.load()) return;
    if (!failed()) break;
    port = platform::system_chosen_port("127.0.0.1").value_or(0);
    api->port = port;
  }
  ADD_FAILURE() << "the API server did not start: " << last_rest_api_error(*api).value_or("no error recorded");
}

}  // namespace corvane::testing
