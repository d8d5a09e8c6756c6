#pragma once
// The threads of one server: each runs the server's I/O and calls the application's handlers in place. A thread
// starts when a handler call would leave no thread free for I/O, and stays until the server ends, parked while
// others are free; at most `handler_bound` calls run at once, and a thread beyond them keeps reading and writing.

#include <boost/asio/io_context.hpp>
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
  void serve();
  void join();
  // With mutex_ held. Wakes or starts a thread when none would be free for I/O.
  void keep_one_free();

  const std::size_t bound_;
  boost::asio::io_context& io_;
  std::mutex mutex_;
  std::deque<std::function<void()>> waiting_;
  std::vector<std::thread> threads_;
  std::condition_variable needed_;
  std::size_t busy_ = 0;    // handler calls running
  std::size_t in_io_ = 0;   // threads running the I/O or a handler call
  std::size_t parked_ = 0;  // started threads waiting to be needed
  std::size_t wake_ = 0;    // parked threads told to come back
  bool ended_ = false;
};

}  // namespace corvane
