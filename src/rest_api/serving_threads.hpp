#pragma once
// The threads of one server. The I/O runs on a few contexts of one thread each, every connection on one of them;
// the handlers that may wait run on a pool apart, which starts a thread when none is free, up to its bound, and
// keeps a bounded queue of calls beyond it. A call goes to the thread that became free last, so that calls in turn
// keep to one thread (its caches and its memory arena).

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace corvane {

class IoThreads {
 public:
  explicit IoThreads(std::size_t count);
  ~IoThreads();
  IoThreads(const IoThreads&) = delete;
  IoThreads& operator=(const IoThreads&) = delete;

  // The context the listener runs on.
  boost::asio::io_context& first() { return *contexts_.front(); }
  // Any I/O thread. The context for the next connection, in turn.
  boost::asio::io_context& next();

  // The thread that serves; blocks. Runs the first context here and the others on threads of their own, until
  // each has no more work once release() was called.
  void run();
  // Any thread. From now on a context ends once its work is done.
  void release();

 private:
  using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  std::vector<std::optional<Guard>> guards_;
  std::mutex mutex_;
  std::size_t turn_ = 0;
};

class HandlerPool {
 public:
  enum class Taken { running, queued, full };

  HandlerPool(std::size_t threads, std::size_t queue) : bound_(threads), queue_bound_(queue) {}
  ~HandlerPool();
  HandlerPool(const HandlerPool&) = delete;
  HandlerPool& operator=(const HandlerPool&) = delete;

  // Any thread. Runs `call` on a thread of the pool: at once (running), once a thread is free (queued), or not at
  // all (full: the queue is at its bound).
  Taken submit(std::function<void()> call);
  // Whether the calling thread is one of a pool's.
  static bool running_here();
  // Any thread. On a pool's thread, runs `action` once the call in progress has ended and its thread is free again
  // (so the next request an answer lets in finds that thread); elsewhere at once.
  static void after_call(std::function<void()> action);

 private:
  struct Idle {
    std::condition_variable wake;
    std::function<void()> call;
    bool ended = false;
  };
  void serve(std::function<void()> call);

  const std::size_t bound_;
  const std::size_t queue_bound_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::vector<Idle*> idle_;  // the one that became free last at the back
  bool ended_ = false;
};

}  // namespace corvane
