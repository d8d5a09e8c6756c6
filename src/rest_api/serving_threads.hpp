#pragma once
// The threads of one server: each runs the server's I/O and calls the application's handlers in place. A thread
// starts when a handler call would leave no thread free for I/O, and stays until the server ends; at most
// `handler_bound` calls run at once, and the one thread beyond them keeps reading and writing.

#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane {

class ServingThreads {
 public:
  ServingThreads(std::size_t handler_bound, boost::asio::io_context& io) : bound_(handler_bound), io_(io) {}
  ~ServingThreads() { join(); }
  ServingThreads(const ServingThreads&) = delete;
  ServingThreads& operator=(const ServingThreads&) = delete;

  // A thread of the server, inside a handler of the I/O. Calls `handler_call` here, or, with `handler_bound` calls
  // running, once one of them has ended (on its thread).
  void call(std::function<void()> handler_call);

  // The thread that serves: runs the I/O until it has no more work, then joins the threads it started.
  void run();

 private:
  void join();
  // With mutex_ held. Starts a thread when none would be free for I/O.
  void keep_one_free();

  const std::size_t bound_;
  boost::asio::io_context& io_;
  std::mutex mutex_;
  std::deque<std::function<void()>> waiting_;
  std::vector<std::thread> threads_;
  std::size_t busy_ = 0;
  bool ended_ = false;
};

}  // namespace corvane
