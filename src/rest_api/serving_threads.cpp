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
    keep_one_free();
  }
  io_.run();
  join();
}

void ServingThreads::join() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> held(mutex_);
    ended_ = true;
    threads.swap(threads_);
  }
  for (auto& thread : threads) thread.join();
}

void ServingThreads::keep_one_free() {
  // The serving thread counts as one; each started thread as one more.
  if (ended_ || threads_.size() + 1 > busy_) return;
  try {
    threads_.emplace_back([this] { io_.run(); });
  } catch (const std::system_error&) {  // no thread now: the I/O waits for a call to end
  }
}

}  // namespace corvane
