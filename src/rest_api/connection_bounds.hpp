#pragma once
// The open connections counted per remote address and in total. At a bound the connection that has waited
// longest for its next request makes room; with none waiting the new one is refused.

#include <chrono>
#include <cstddef>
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

class ConnectionBounds {
 public:
  // `close` ends a connection that makes room; it is called without the bounds' lock held.
  using Close = std::function<void(const std::shared_ptr<void>&)>;

  ConnectionBounds(std::size_t total, Close close) : total_(total), close_(std::move(close)) {}

  // Counts the connection `key` (kept alive through `owner` only weakly) of `peer`; false when there is no room.
  bool admit(const void* key, const std::weak_ptr<void>& owner, const std::string& peer);
  // The connection waits for its next request (true) or is serving one (false).
  void set_waiting(const void* key, bool waiting);
  // The connection has closed; its count is freed.
  void leave(const void* key);
  // From now on no connection is admitted; the ones waiting for a request are closed.
  void stop();
  bool stopping() const;

 private:
  struct Entry {
    std::string peer;
    std::weak_ptr<void> owner;
    bool waiting = false;
    std::chrono::steady_clock::time_point since;
  };

  // With mutex_ held. Forgets the connection of `peer` (any peer when null) that has waited longest and answers it
  // for closing (empty when it is already ending); none when no connection waits.
  std::optional<std::shared_ptr<void>> evict_waiting(const std::string* peer);
  void forget(std::unordered_map<const void*, Entry>::iterator entry);

  const std::size_t total_;
  const Close close_;
  mutable std::mutex mutex_;
  std::unordered_map<const void*, Entry> entries_;
  std::unordered_map<std::string, std::size_t> per_peer_;
  bool stopping_ = false;
};

}  // namespace corvane
