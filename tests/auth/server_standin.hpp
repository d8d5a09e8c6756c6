#pragma once
// The stand-in management server (standins/server) on an ephemeral port, with its control route and request log,
// and ZODEDAZ_SERVER_URL pointing at it while the object lives.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/http_client.hpp"
#include "platform/process.hpp"
#include "state/temp_dir.hpp"

namespace corvane::testing {

class ServerStandin {
 public:
  ServerStandin() {
    const char* source = std::getenv("CORVANE_SOURCE_DIR");
    if (source == nullptr) throw std::runtime_error("CORVANE_SOURCE_DIR is not set");
    const auto port_file = dir_.path() / "port";
    platform::SpawnOptions options;
    options.program = "python3";
    options.args = {std::string(source) + "/standins/server/server.py",
                    "--port",
                    "0",
                    "--port-file",
                    port_file.string(),
                    "--log",
                    log_path().string()};
    options.null_stdin = true;
    options.stdout_to = platform::ChildOutput::discard();
    auto child = platform::spawn_process(options);
    if (!child) throw std::runtime_error(child.error());
    child_ = std::move(*child);
    for (int i = 0; i < 1200 && !std::filesystem::exists(port_file); ++i) {  // up to 30 s on a busy machine
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    std::ifstream in(port_file);
    in >> port_;
    if (port_ == 0) throw std::runtime_error("stand-in server did not start");
    base_ = "http://127.0.0.1:" + std::to_string(port_);
    ::setenv("ZODEDAZ_SERVER_URL", base_.c_str(), 1);
  }
  ~ServerStandin() {
    ::unsetenv("ZODEDAZ_SERVER_URL");
    child_.kill_group_and_wait();
  }
  ServerStandin(const ServerStandin&) = delete;
  ServerStandin& operator=(const ServerStandin&) = delete;

  const std::string& base() const { return base_; }
  std::filesystem::path log_path() const { return dir_.path() / "requests.jsonl"; }

  // Injects a reply or a fault for one route ("GET /api/store/flows"); see the stand-in's README.
  void control(nlohmann::json fault) { post("/__control", fault.dump()); }
  void reset() { control({{"reset", true}}); }
  // A one-time hand-off token for the seeded account (or `email`).
  std::string handoff_token(const std::string& email = "") {
    auto reply = post("/__control/handoff", nlohmann::json{{"email", email}}.dump());
    return nlohmann::json::parse(reply)["token"].get<std::string>();
  }
  // Signs the seeded account in and answers its session ("zsid=..."), as a sign-in would store it.
  std::string sign_in(const std::string& email = "demo@zodedaz.test", const std::string& password = "demo-pass") {
    platform::HttpClient client;
    auto reply = client.post_json(base_ + "/api/account/auth/login",
                                  nlohmann::json{{"email", email}, {"password", password}}.dump());
    if (!reply || reply->status != 200) throw std::runtime_error("stand-in sign-in failed");
    auto cookie = reply->header("set-cookie").value_or("");
    return cookie.substr(0, cookie.find(';'));
  }
  // Every request logged so far, oldest first.
  nlohmann::json requests() {
    nlohmann::json all = nlohmann::json::array();
    std::ifstream in(log_path());
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) all.push_back(nlohmann::json::parse(line));
    }
    return all;
  }
  // The requests to `path` (without query).
  nlohmann::json requests_to(const std::string& path) {
    nlohmann::json found = nlohmann::json::array();
    for (auto& entry : requests()) {
      if (entry["path"] == path) found.push_back(entry);
    }
    return found;
  }

 private:
  std::string post(const std::string& path, const std::string& body) {
    platform::HttpClient client;
    auto reply = client.post_json(base_ + path, body);
    if (!reply || reply->status != 200) throw std::runtime_error("control request failed: " + path);
    return reply->body;
  }

  TempDir dir_;
  platform::ChildProcess child_;
  int port_ = 0;
  std::string base_;
};

}  // namespace corvane::testing
