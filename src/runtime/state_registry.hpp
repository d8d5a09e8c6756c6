#pragma once
// The application's shared states, registered once at setup and looked up by type.

#include <any>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace corvane {

class StateRegistry {
 public:
  // Main thread (setup). Registers `state` under its type; a second registration of a type is ignored.
  template <class T>
  void manage(std::shared_ptr<T> state) {
    std::lock_guard<std::mutex> held(mutex_);
    states_.try_emplace(std::type_index(typeid(T)), std::move(state));
  }

  // Any thread. The state of type T, or nullptr when none is registered.
  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard<std::mutex> held(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::any> states_;
};

}  // namespace corvane
