/*
 * Keeps a registry of weak pointers to one mutex per normalised path; expired entries are swept on
 * each call.
 */
#include "flows/flow_file_lock.hpp"

#include <map>
#include <string>

namespace corvane::flows {

FlowFileLock lock_flow_file(const std::filesystem::path& path) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::weak_ptr<std::mutex>> registry;
  std::error_code ignored;
  const std::string key = std::filesystem::absolute(path, ignored).lexically_normal().string();
  std::shared_ptr<std::mutex> mutex;
  {
    std::lock_guard<std::mutex> held(registry_mutex);
    for (auto it = registry.begin(); it != registry.end();) {
      it = it->second.expired() ? registry.erase(it) : std::next(it);
    }
    auto& slot = registry[key];
    mutex = slot.lock();
    if (!mutex) {
      mutex = std::make_shared<std::mutex>();
      slot = mutex;
    }
  }
  // The constructor waits for the file's mutex after registry_mutex is released, so waiting on one
  // file does not block callers for others.
  return FlowFileLock(std::move(mutex));
}

}  // namespace corvane::flows
