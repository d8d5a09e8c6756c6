#pragma once
// The HTTP API on a free loopback port over a WorkerState whose worker is the stand-in, launched by the real guard.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "flows/standin_worker_state.hpp"
#include "platform/port_probe.hpp"
#include "rest_api/rest_api_state.hpp"
#include "rest_api/route_table.hpp"
#include "rest_api/server_lifecycle.hpp"
#include "rest_fixture.hpp"
#include "state/worker_state.hpp"
#include "support/port_reservation.hpp"
#include "worker/worker_client.hpp"
#include "worker/worker_guard.hpp"

namespace corvane::testing {

class RunFixture {
 public:
  RunFixture() {
    port_ = reservation_.port();
    api_ = make_rest_api_state("127.0.0.1", std::to_string(port_));
    start_rest_server(standin_.shared(), api_, rest_route_table(), port_);
  }
  ~RunFixture() { drain_rest_server(*api_, std::chrono::seconds(10)); }

  WorkerState& worker() { return standin_.state(); }
  std::shared_ptr<WorkerState> worker_ptr() { return standin_.shared(); }
  RestApiState& api() { return *api_; }
  std::uint16_t port() const { return port_; }

  // Starts the stand-in (through the guard) so that its control routes can be used.
  void ensure_worker() { ASSERT_TRUE(ensure_worker_healthy(worker()).has_value()); }

  // Writes a user flow file.
  void write_flow(const std::string& id, const nlohmann::json& flow) {
    std::ofstream(worker().user_flows_dir / (id + ".json")) << flow.dump();
  }

  // A flow whose run the stand-in answers with exactly these lines (each gets a line feed unless it is raw).
  static nlohmann::json scripted_flow(const std::vector<std::string>& chunks, bool abort = false, int delay_ms = 0) {
    return {{"id", "scripted"},
            {"nodes", nlohmann::json::array()},
            {"standin", {{"chunks", chunks}, {"abort", abort}, {"delay_ms", delay_ms}}}};
  }

  // A call to the stand-in with the worker token.
  nlohmann::json worker_call(const std::string& method, const std::string& path, const nlohmann::json& body = {}) {
    auto client = build_worker_client(worker());
    platform::HttpRequest request;
    request.method = method;
    request.url = worker_base_url(worker()) + path;
    if (method != "GET") {
      request.body = body.is_null() ? "{}" : body.dump();
      request.content_type = "application/json";
    }
    auto reply = client.send(request);
    if (!reply) return nullptr;
    return nlohmann::json::parse(reply->body, nullptr, false);
  }

  void set_faults(const nlohmann::json& faults) { worker_call("POST", "/__standin/faults", faults); }

  // The bodies of the stand-in's journal entries for `path`, oldest first.
  std::vector<nlohmann::json> journal_bodies(const std::string& path) {
    std::vector<nlohmann::json> out;
    auto journal = worker_call("GET", "/__journal");
    for (const auto& entry : journal["entries"]) {
      if (entry.value("path", "") == path)
        out.push_back(nlohmann::json::parse(entry.value("body", ""), nullptr, false));
    }
    return out;
  }

  RawReply post(const std::string& target, const std::string& body, std::string headers = {}) {
    return send_body("POST", target, body, std::move(headers));
  }
  RawReply send_body(const std::string& method, const std::string& target, const std::string& body,
                     std::string headers = {}) {
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n" +
                       headers + "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nConnection: close\r\n\r\n" + body;
    return raw_exchange(port_, text);
  }
  RawReply get(const std::string& target, std::string headers = {}) {
    return raw_exchange(port_, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n" +
                                   headers + "Connection: close\r\n\r\n");
  }

 private:
  flows::testing::StandinWorkerState standin_;
  std::shared_ptr<RestApiState> api_;
  // The API port, held on every address for the fixture's life; the server binds it beside the hold.
  PortReservation reservation_;
  std::uint16_t port_ = 0;
};

}  // namespace corvane::testing
