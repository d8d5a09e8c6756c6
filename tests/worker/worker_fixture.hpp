#pragma once
// A WorkerState over a temporary app-data folder and HOME, pointed at the stand-in worker, and helpers to look
// at the processes a test started.

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket_owner.hpp"
#include "state/token.hpp"
#include "state/worker_state.hpp"
#include "support/file_text.hpp"
#include "worker/later_port.hpp"
#include "worker/worker_process.hpp"

namespace corvane::testing {

namespace fs = std::filesystem;

class ScratchDir {
 public:
  ScratchDir() {
    static std::atomic<int> next{0};
    path_ = fs::temp_directory_path() / ("corvane-worker-" + std::to_string(::getpid()) + "-" + std::to_string(next++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline fs::path source_dir() {
  const char* dir = std::getenv("CORVANE_SOURCE_DIR");
  return dir ? fs::path(dir) : fs::path(CORVANE_TEST_SOURCE_DIR);
}

inline fs::path standin_worker() { return source_dir() / "standins" / "worker" / "worker.py"; }

inline void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Counts the lines of `text` that contain `needle`.
inline int count_lines_with(const std::string& text, const std::string& needle) {
  int count = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) count += line.find(needle) != std::string::npos;
  return count;
}

// Fills a state the way build_worker_state would, over `root`.
inline void fill_state(WorkerState& state, const fs::path& root) {
  state.app_data_dir = root / "app";
  fs::create_directories(state.app_data_dir);
  state.settings_path = state.app_data_dir / "corvane-settings.json";
  state.user_flows_dir = state.app_data_dir / "flows";
  state.flow_covers_dir = state.app_data_dir / "flow-covers";
  state.cloak_cache_dir = state.app_data_dir / "cloak-cache";
  state.default_output_dir = root / "output";
  *state.output_dir.lock("").value() = state.default_output_dir;
  state.worker_host = "127.0.0.1";
  state.worker_port = port_for_a_later_listener();
  state.python_bin = "python3";
  state.worker_entry = standin_worker();
  state.worker_token = generate_token();
}

// A state with its own folders and HOME; the worker it launched is stopped at the end.
class WorkerFixture {
 public:
  WorkerFixture() {
    home_ = scratch_.path() / "home";
    fs::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("USERPROFILE");
    state_ = std::make_unique<WorkerState>();
    fill_state(*state_, scratch_.path());
  }
  ~WorkerFixture() { stop_worker_process(*state_); }

  WorkerState& state() { return *state_; }
  const fs::path& root() const { return scratch_.path(); }
  const fs::path& home() const { return home_; }
  fs::path log_path() const { return state_->app_data_dir / "logs" / "worker.log"; }
  std::string log() const { return read_text(log_path()); }

  pid_t worker_pid() {
    auto slot = state_->worker_process.lock("");
    return slot && **slot ? (**slot)->child.pid() : -1;
  }

 private:
  ScratchDir scratch_;
  fs::path home_;
  std::unique_ptr<WorkerState> state_;
};

// True when `pid` no longer runs (a zombie counts as ended).
inline bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// Live (not zombie) processes below this one whose command line mentions `needle`; the keepers, whose command lines
// hold their programs', are left out.
inline std::vector<pid_t> live_descendants_running(const std::string& needle) {
  std::vector<pid_t> found;
  for (const pid_t pid : platform::process_tree(::getpid())) {
    if (pid == ::getpid()) continue;
    const std::string command = read_text("/proc/" + std::to_string(pid) + "/cmdline");
    const std::string program = command.substr(0, command.find('\0'));
    if (fs::path(program).filename() == "corvane-keeper") continue;
    if (command.find(needle) != std::string::npos) found.push_back(pid);
  }
  return found;
}

// The parent of a live process, or -1.
inline pid_t parent_of(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 4 >= stat.size()) return -1;
  std::istringstream fields(stat.substr(close + 2));
  char state_code;
  pid_t parent = -1;
  fields >> state_code >> parent;
  return parent;
}

inline pid_t read_pid(const fs::path& file) {
  const auto text = read_text(file);
  return text.empty() ? -1 : std::stoi(text);
}

// A worker entry that records its pid and leaves two sleepers behind, one in the worker's group and one in a session of
// its own, then becomes the stand-in worker.
inline std::filesystem::path entry_with_sleepers(const std::filesystem::path& folder) {
  const auto entry = folder / "corvane-worker";
  write_text(entry, fmt::format("#!/bin/sh\n"
                                "echo $$ > '{0}/worker.pid'\n"
                                "sleep 300 & echo $! > '{0}/in_group.pid'\n"
                                "setsid sleep 300 & echo $! > '{0}/own_session.pid'\n"
                                "exec python3 '{1}'\n",
                                folder.string(), standin_worker().string()));
  std::filesystem::permissions(entry, std::filesystem::perms::owner_all);
  return entry;
}

}  // namespace corvane::testing
