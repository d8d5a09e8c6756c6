#pragma once
// The bounded pool of threads that call the application's handlers; a thread starts when a task finds none free
// and stays until the pool is joined.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane {

class ServingThreads {
 public:
  explicit ServingThreads(std::size_t bound) : bound_(bound) {}
  ~ServingThreads() { join(); }
  ServingThreads(const ServingThreads&) = delete;
  ServingThreads& operator=(const ServingThreads&) = delete;

  // Any thread. Runs `task` on a free thread, starting one when none is free and the bound allows.
  void run(std::function<void()> task);

  // Runs the tasks still queued, then ends and joins every thread.
  void join();

 private:
  void work();

  const std::size_t bound_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool ending_ = false;
};

}  // namespace corvane
