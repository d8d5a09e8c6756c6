#pragma once
// Objects that a detached task may still use after a test ends, as the app's state and shell are used until the
// process exits: kept reachable, and never destroyed, until then.

#include <memory>
#include <mutex>
#include <vector>

namespace corvane::testing {

template <class T>
T& keep_until_exit(std::unique_ptr<T> object) {
  struct Kept {
    std::mutex mutex;
    std::vector<std::shared_ptr<void>> objects;
  };
  static Kept* kept = new Kept();  // never destroyed: a task may outlive every destructor
  T& held = *object;
  std::lock_guard<std::mutex> lock(kept->mutex);
  kept->objects.emplace_back(std::move(object));
  return held;
}

}  // namespace corvane::testing
