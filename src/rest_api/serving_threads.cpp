#include "rest_api/serving_threads.hpp"

#include <system_error>
#include <utility>

namespace corvane {

void ServingThreads::run(std::function<void()> task) {
  std::lock_guard<std::mutex> held(mutex_);
  tasks_.push_back(std::move(task));
  if (tasks_.size() > idle_ && threads_.size() < bound_) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {  // no thread now: a running one takes the task
    }
  }
  changed_.notify_one();
}

void ServingThreads::join() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> held(mutex_);
    ending_ = true;
    threads.swap(threads_);
  }
  changed_.notify_all();
  for (auto& thread : threads) thread.join();
}

void ServingThreads::work() {
  std::unique_lock<std::mutex> held(mutex_);
  for (;;) {
    ++idle_;
    changed_.wait(held, [this] { return !tasks_.empty() || ending_; });
    --idle_;
    if (tasks_.empty()) return;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    held.unlock();
    task();
    held.lock();
  }
}

}  // namespace corvane
