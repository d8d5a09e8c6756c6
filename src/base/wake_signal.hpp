#pragma once
// Wake-up signals between threads.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace corvane {

// Wakes the threads that announced themselves before the wake; a wake with no announced waiter is not kept.
// Use: ticket = announce(); check the condition; wait(ticket).
class WakeSignal {
 public:
  using Ticket = std::uint64_t;

  // Any thread; registers interest in the next wake.
  Ticket announce() {
    std::lock_guard<std::mutex> held(mutex_);
    return generation_;
  }

  // Any thread; wakes every waiter whose ticket is older than this call.
  void notify_waiters() {
    {
      std::lock_guard<std::mutex> held(mutex_);
      ++generation_;
    }
    cv_.notify_all();
  }

  // Any thread; blocks until a wake after `ticket`, or until `timeout`. Answers true when woken.
  template <class Rep, class Period>
  bool wait(Ticket ticket, std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock<std::mutex> held(mutex_);
    return cv_.wait_for(held, timeout, [&] { return generation_ != ticket; });
  }

  void wait(Ticket ticket) {
    std::unique_lock<std::mutex> held(mutex_);
    ++waiting_;
    cv_.wait(held, [&] { return generation_ != ticket; });
    --waiting_;
  }

  // Any thread; how many threads are blocked in wait(ticket) right now (benchmarks order themselves by it).
  int waiting() {
    std::lock_guard<std::mutex> held(mutex_);
    return waiting_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  Ticket generation_ = 0;
  int waiting_ = 0;
};

// Keeps one permit: a notify with nobody waiting is consumed by the next wait.
class PermitSignal {
 public:
  // Any thread; stores the permit (at most one) and wakes one waiter.
  void notify_one() {
    {
      std::lock_guard<std::mutex> held(mutex_);
      permit_ = true;
    }
    cv_.notify_one();
  }

  // Any thread; blocks until a permit is there or `timeout`, consuming it. Answers true when a permit was taken.
  template <class Rep, class Period>
  bool wait(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock<std::mutex> held(mutex_);
    if (!cv_.wait_for(held, timeout, [&] { return permit_; })) return false;
    permit_ = false;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool permit_ = false;
};

}  // namespace corvane
