#include "rest_api/connection_bounds.hpp"

#include <algorithm>

namespace corvane {
namespace {

// Descriptors kept for the rest of the program when the total bound is taken from the process's limit.
constexpr std::size_t kReservedDescriptors = 256;
constexpr std::size_t kMaxConnections = 4096;

}  // namespace

std::size_t total_connection_bound(std::size_t descriptor_limit) {
  if (descriptor_limit == 0) return kMaxConnections;
  if (descriptor_limit <= kReservedDescriptors + 64) return 64;
  return std::min(kMaxConnections, descriptor_limit - kReservedDescriptors);
}

bool ConnectionBounds::admit(const void* key, const std::weak_ptr<void>& owner, const std::string& peer,
                             const ConnectionActivity* activity) {
  std::vector<std::shared_ptr<void>> evicted;
  bool room = false;
  {
    std::lock_guard<std::mutex> held(mutex_);
    if (!stopping_) {
      room = true;
      const auto counted = per_peer_.find(peer);
      if (counted != per_peer_.end() && counted->second >= kConnectionsPerPeer) {
        auto oldest = evict(&peer);
        room = oldest.has_value();
        if (oldest) evicted.push_back(std::move(*oldest));
      }
      if (room && entries_.size() >= total_) {
        auto oldest = evict(nullptr);
        room = oldest.has_value();
        if (oldest) evicted.push_back(std::move(*oldest));
      }
      if (room) {
        ++per_peer_[peer];
        entries_[key] = Entry{peer, owner, activity};
      }
    }
  }
  for (const auto& connection : evicted) {
    if (connection) close_(connection);
  }
  return room;
}

void ConnectionBounds::leave(const void* key) {
  std::lock_guard<std::mutex> held(mutex_);
  if (auto entry = entries_.find(key); entry != entries_.end()) forget(entry);
}

void ConnectionBounds::stop() {
  std::vector<std::shared_ptr<void>> waiting;
  {
    std::lock_guard<std::mutex> held(mutex_);
    stopping_ = true;
    for (auto& [key, entry] : entries_) {
      if (entry.activity->state.load(std::memory_order_relaxed) != ConnectionActivity::waiting) continue;
      if (auto owner = entry.owner.lock()) waiting.push_back(std::move(owner));
    }
  }
  for (const auto& connection : waiting) close_(connection);
}

bool ConnectionBounds::stopping() const {
  std::lock_guard<std::mutex> held(mutex_);
  return stopping_;
}

// In turn: a connection that has waited a while for a request (longest first), the slowest reader of an answer
// it has read a while, then one that has just begun to wait (so an active client between its requests goes last).
std::optional<std::shared_ptr<void>> ConnectionBounds::evict(const std::string* peer) {
  const std::int64_t now = ConnectionActivity::now();
  const std::int64_t age = std::chrono::duration_cast<std::chrono::steady_clock::duration>(kSlowReaderAge).count();
  auto oldest = entries_.end();
  std::int64_t oldest_since = 0;
  auto slowest = entries_.end();
  double slowest_rate = 0;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    const Entry& entry = it->second;
    if (peer && entry.peer != *peer) continue;
    const int state = entry.activity->state.load(std::memory_order_relaxed);
    const std::int64_t since = entry.activity->since.load(std::memory_order_relaxed);
    if (state == ConnectionActivity::waiting) {
      if (oldest == entries_.end() || since < oldest_since) {
        oldest = it;
        oldest_since = since;
      }
    } else if (state == ConnectionActivity::writing && now - since >= age) {
      // Bytes of its answer taken per unit of time since the answer began.
      const double rate = static_cast<double>(entry.activity->written.load(std::memory_order_relaxed)) /
                          static_cast<double>(now - since);
      if (slowest == entries_.end() || rate < slowest_rate) {
        slowest = it;
        slowest_rate = rate;
      }
    }
  }
  auto chosen = slowest;
  if (oldest != entries_.end() && (now - oldest_since >= age || slowest == entries_.end())) chosen = oldest;
  if (chosen == entries_.end()) return std::nullopt;
  auto owner = chosen->second.owner.lock();  // empty for a connection already ending: its count is freed all the same
  forget(chosen);
  return owner;
}

void ConnectionBounds::forget(std::unordered_map<const void*, Entry>::iterator entry) {
  if (auto peer = per_peer_.find(entry->second.peer); peer != per_peer_.end() && --peer->second == 0) {
    per_peer_.erase(peer);
  }
  entries_.erase(entry);
}

}  // namespace corvane
