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

bool ConnectionBounds::admit(const void* key, const std::weak_ptr<void>& owner, const std::string& peer) {
  std::vector<std::shared_ptr<void>> evicted;
  bool room = false;
  {
    std::lock_guard<std::mutex> held(mutex_);
    if (!stopping_) {
      room = true;
      const auto counted = per_peer_.find(peer);
      if (counted != per_peer_.end() && counted->second >= kConnectionsPerPeer) {
        auto oldest = evict_waiting(&peer);
        room = oldest.has_value();
        if (oldest) evicted.push_back(std::move(*oldest));
      }
      if (room && entries_.size() >= total_) {
        auto oldest = evict_waiting(nullptr);
        room = oldest.has_value();
        if (oldest) evicted.push_back(std::move(*oldest));
      }
      if (room) {
        ++per_peer_[peer];
        entries_[key] = Entry{peer, owner, true, std::chrono::steady_clock::now()};
      }
    }
  }
  for (const auto& connection : evicted) {
    if (connection) close_(connection);
  }
  return room;
}

void ConnectionBounds::set_waiting(const void* key, bool waiting) {
  std::lock_guard<std::mutex> held(mutex_);
  auto entry = entries_.find(key);
  if (entry == entries_.end()) return;
  entry->second.waiting = waiting;
  if (waiting) entry->second.since = std::chrono::steady_clock::now();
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
      if (!entry.waiting) continue;
      if (auto owner = entry.owner.lock()) waiting.push_back(std::move(owner));
    }
  }
  for (const auto& connection : waiting) close_(connection);
}

bool ConnectionBounds::stopping() const {
  std::lock_guard<std::mutex> held(mutex_);
  return stopping_;
}

std::optional<std::shared_ptr<void>> ConnectionBounds::evict_waiting(const std::string* peer) {
  auto oldest = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    const Entry& entry = it->second;
    if (!entry.waiting || (peer && entry.peer != *peer)) continue;
    if (oldest == entries_.end() || entry.since < oldest->second.since) oldest = it;
  }
  if (oldest == entries_.end()) return std::nullopt;
  auto owner = oldest->second.owner.lock();  // empty for a connection already ending: its count is freed all the same
  forget(oldest);
  return owner;
}

void ConnectionBounds::forget(std::unordered_map<const void*, Entry>::iterator entry) {
  if (auto peer = per_peer_.find(entry->second.peer); peer != per_peer_.end() && --peer->second == 0) {
    per_peer_.erase(peer);
  }
  entries_.erase(entry);
}

}  // namespace corvane
