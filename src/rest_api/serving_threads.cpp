#include "rest_api/serving_threads.hpp"

#include <system_error>
#include <utility>

namespace corvane {

void ServingThreads::call(std::function<void()> handler_call) {
  {
    std::lock_guard<std::mutex> held(mutex_);
    if (busy_ >= bound_) {
      waiting_.push_back(std::move(handler_call));
      return;
    }
    ++busy_;
    keep_one_free();
  }
  for (;;) {
    handler_call();
    std::lock_guard<std::mutex> held(mutex_);
    if (waiting_.empty()) {
      --busy_;
      return;
    }
    handler_call = std::move(waiting_.front());
    waiting_.pop_front();
  }
}

void ServingThreads::run() {
  {
    std::lock_guard<std::mutex> held(mutex_);
    ++in_io_;
  }
  serve();
  join();
}

// Runs the I/O a handler at a time; parks while more than one other thread is free for it, so the I/O stays on as
// few threads as keep it going.
void ServingThreads::serve() {
  for (;;) {
    {
      std::unique_lock<std::mutex> held(mutex_);
      if (in_io_ > busy_ + 2) {
        --in_io_;
        ++parked_;
        needed_.wait(held, [this] { return wake_ > 0 || ended_; });
        --parked_;
        if (wake_ > 0) --wake_;
        if (ended_) return;
        ++in_io_;
      }
    }
    if (io_.run_one() == 0) {
      std::lock_guard<std::mutex> held(mutex_);
      --in_io_;
      ended_ = true;
      needed_.notify_all();
      return;
    }
  }
}

void ServingThreads::join() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> held(mutex_);
    ended_ = true;
    threads.swap(threads_);
  }
  needed_.notify_all();
  for (auto& thread : threads) thread.join();
}

void ServingThreads::keep_one_free() {
  if (ended_ || in_io_ + wake_ > busy_) return;
  if (parked_ > wake_) {
    ++wake_;
    needed_.notify_one();
    return;
  }
  try {
    ++in_io_;
    threads_.emplace_back([this] { serve(); });
  } catch (const std::system_error&) {  // no thread now: the I/O waits for a call to end
    --in_io_;
  }
}

}  // namespace corvane
