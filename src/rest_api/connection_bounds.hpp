#pragma once
// The open connections counted per remote address and in total. At a bound a connection that has waited a while
// for its next request makes room, else the slowest reader of an answer, else the one that has waited longest;
// with none of them the new one is refused.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvane {

// Open connections from one remote address. Every local user shares 127.0.0.1, so this is the bound for all of
// them together: high enough for the window, its media elements and API clients side by side, and below the
// descriptors a default limit of 1,024 leaves the program.
inline constexpr std::size_t kConnectionsPerPeer = 512;

// Pure. The total bound for a process whose descriptor limit is `descriptor_limit` (0: none known).
std::size_t total_connection_bound(std::size_t descriptor_limit);

// What a connection is doing, written by its own thread and read when room is made. `since` is when it began to
// wait, or began its answer; `written` what it has written of that answer.
struct ConnectionActivity {
  enum State { waiting, serving, writing };
  std::atomic<int> state{waiting};
  std::atomic<std::int64_t> since{now()};
  std::atomic<std::uint64_t> written{0};

  static std::int64_t now() { return std::chrono::steady_clock::now().time_since_epoch().count(); }
  void set(State to) {
    if (to == waiting) since.store(now(), std::memory_order_relaxed);
    state.store(to, std::memory_order_relaxed);
  }
  void begin_answer() {
    since.store(now(), std::memory_order_relaxed);
    written.store(0, std::memory_order_relaxed);
    state.store(serving, std::memory_order_relaxed);
  }
  void wrote(std::size_t n) { written.fetch_add(n, std::memory_order_relaxed); }
};

// A reader makes room once it has been reading its answer this long.
inline constexpr auto kSlowReaderAge = std::chrono::seconds(1);

class ConnectionBounds {
 public:
  // `close` ends a connection that makes room; it is called without the bounds' lock held.
  using Close = std::function<void(const std::shared_ptr<void>&)>;

  ConnectionBounds(std::size_t total, Close close) : total_(total), close_(std::move(close)) {}

  // Counts the connection `key` (kept alive through `owner` only weakly, doing what `activity` says, which lives as
  // long as it is counted) of `peer`; false when there is no room.
  bool admit(const void* key, const std::weak_ptr<void>& owner, const std::string& peer,
             const ConnectionActivity* activity);
  // The connection has closed; its count is freed.
  void leave(const void* key);
  // From now on no connection is admitted; the ones waiting for a request are closed.
  void stop();
  bool stopping() const;

 private:
  struct Entry {
    std::string peer;
    std::weak_ptr<void> owner;
    const ConnectionActivity* activity;
  };

  // With mutex_ held. Forgets the connection of `peer` (any peer when null) that makes room (see the .cpp) and
  // answers it for closing (empty when it is already ending); none when no connection waits or reads slowly.
  std::optional<std::shared_ptr<void>> evict(const std::string* peer);
  void forget(std::unordered_map<const void*, Entry>::iterator entry);

  const std::size_t total_;
  const Close close_;
  mutable std::mutex mutex_;
  std::unordered_map<const void*, Entry> entries_;
  std::unordered_map<std::string, std::size_t> per_peer_;
  bool stopping_ = false;
};

}  // namespace corvane
