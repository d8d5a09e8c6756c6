#pragma once
// A value behind its own mutex that stays poisoned once a holder unwound abnormally.

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "base/result.hpp"

namespace corvane {

template <class T>
class Guarded {
 public:
  // Access to the value while the lock is held; poisons the guard when destroyed during unwinding.
  class Access {
   public:
    Access(Access&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {}
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;
    Access& operator=(Access&&) = delete;
    ~Access() {
      if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true);
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    Access(Guarded* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Any thread; blocks on the mutex. Answers the access, or `failure_text` when the guard is poisoned.
  Result<Access> lock(const std::string& failure_text) {
    std::unique_lock<std::mutex> held(mutex_);
    if (poisoned_.load()) return fail(failure_text);
    return Access(this, std::move(held));
  }

  // Any thread; the value's copy, or `fallback` when poisoned.
  T read_or(T fallback) {
    std::lock_guard<std::mutex> held(mutex_);
    if (poisoned_.load()) return fallback;
    return value_;
  }

  bool poisoned() const { return poisoned_.load(); }

  // Test hook: marks the guard poisoned, as a holder that failed abnormally would.
  void poison_for_test() { poisoned_.store(true); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace corvane
