/*
 * Gives the profile tests a throwaway application state and a browser worker with prepared
 * answers. TempState points its settings and folders into one temporary directory, so what an
 * operation saves can be read back from disk and is gone afterwards. The guarded fields are
 * reached through set and get, which take the lock for one access. ScriptedWorker hands out
 * callbacks that refer back to it, so it must outlive the BrowserWorker it made.
 */
#pragma once
// A WorkerState in a temporary app-data folder and a scripted worker.

#include <deque>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/emitter.hpp"
#include "profiles/browser_worker.hpp"
#include "state/worker_state.hpp"
#include "support/recording_emitter.hpp"

namespace corvane::profiles_testing {

using Json = nlohmann::json;
using corvane::testing::RecordingEmitter;

// The lock lasts until the end of the statement, so it covers the assignment. The lock result is
// not checked, so the field must not be poisoned.
template <class T, class V>
void set(Guarded<T>& guarded, V value) {
  **guarded.lock("test") = std::move(value);
}

template <class T>
T get(Guarded<T>& guarded) {
  // Returns a copy made under the lock; later changes to the state do not show in it.
  return **guarded.lock("test");
}

// A state whose settings file and folders live in a fresh temporary folder, removed at the end.
class TempState {
 public:
  TempState() {
    std::random_device seed;
    // The random number keeps test processes running side by side out of each other's folders.
    root_ = std::filesystem::temp_directory_path() / ("profiles-test-" + std::to_string(seed()));
    std::filesystem::create_directories(root_ / "app");
    state.app_data_dir = root_ / "app";
    state.settings_path = root_ / "app" / "corvane-settings.json";
    state.default_profile_dir = (root_ / "app" / "default-profile").string();
    state.default_output_dir = root_ / "out";
    state.default_profiles_base_dir = root_ / "app" / "profiles";
    set(state.profiles_base_dir, root_ / "base");
    set(state.output_dir, root_ / "out");
  }
  ~TempState() {
    std::error_code ignored;
    // The error_code form does not throw on a failed removal, which would end the program from a
    // destructor.
    std::filesystem::remove_all(root_, ignored);
  }
  // A copy would share the folder, and the first one destroyed would delete it under the other.
  TempState(const TempState&) = delete;
  TempState& operator=(const TempState&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path base() const { return root_ / "base"; }
  Json settings_file() const;

  WorkerState state;

 private:
  std::filesystem::path root_;
};

// One scripted answer: a reply, or a transport failure when `status` is 0.
struct Scripted {
  Scripted(long status_code, std::string reply_body, std::string error = {})
      : status(status_code), body(std::move(reply_body)), transport_error(std::move(error)) {}
  long status;
  std::string body;
  std::string transport_error;
};

// A worker that answers each call with the next scripted reply and records "METHOD path body" lines.
class ScriptedWorker {
 public:
  explicit ScriptedWorker(std::vector<Scripted> replies = {}) : replies_(replies.begin(), replies.end()) {}

  BrowserWorker worker() {
    return BrowserWorker{
        .ensure_healthy = [this]() -> Status {
          // Logged before the answer is known, so a refused check still appears in calls().
          calls_.push_back("guard");
          return guard_;
        },
        .base_url = [] { return std::string("http://worker"); },
        .post_json = [this](const std::string& url,
                            const std::string& body) { return answer("POST " + path(url) + " " + body); },
        .get = [this](const std::string& url) { return answer("GET " + path(url)); },
    };
  }

  void refuse_guard(std::string text) { guard_ = fail(std::move(text)); }
  const std::vector<std::string>& calls() const { return calls_; }
  // The calls without the guard's.
  std::vector<std::string> requests() const {
    std::vector<std::string> kept;
    for (const auto& call : calls_) {
      if (call != "guard") kept.push_back(call);
    }
    return kept;
  }

 private:
  static std::string path(const std::string& url) { return url.substr(std::string("http://worker").size()); }
  Result<BrowserWorkerReply> answer(std::string call) {
    // Recorded before the queue is checked, so a call without a prepared reply can still be seen.
    calls_.push_back(std::move(call));
    if (replies_.empty()) return fail("no scripted reply");
    auto next = replies_.front();
    replies_.pop_front();
    if (next.status == 0) return fail(next.transport_error);
    return BrowserWorkerReply{.status = next.status, .body = next.body};
  }

  std::deque<Scripted> replies_;
  std::vector<std::string> calls_;
  Status guard_;
};

inline ProfileEntry make_profile(std::string id, std::string dir = {}) {
  ProfileEntry entry;
  entry.id = id;
  entry.name = id;
  entry.profile_dir = dir.empty() ? "/profiles/" + id : std::move(dir);
  entry.created_at = 1;
  return entry;
}

inline ProxyEntry make_proxy(std::string id, std::string server, std::optional<std::string> user,
                             std::optional<std::string> password, std::string protocol = "http") {
  ProxyEntry entry;
  entry.id = std::move(id);
  // Reads entry.id because the parameter id has already been moved from.
  entry.name = entry.id;
  entry.server = std::move(server);
  entry.username = std::move(user);
  entry.password = std::move(password);
  entry.protocol = std::move(protocol);
  entry.created_at = 1;
  return entry;
}

}  // namespace corvane::profiles_testing
