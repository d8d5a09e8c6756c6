#pragma once
// The shell's end of the socket that carries event batches straight to the page's extension, beside WebKit's own
// messages: each batch is its JSON text followed by one NUL byte (a JSON text holds none).

#include <cstddef>
#include <deque>
#include <functional>
#include <string>

namespace corvane {

// Main thread only. Writes batches to a non-blocking socket in order, keeping what the socket cannot take yet.
class PageChannel {
 public:
  // `recycle` takes back each batch's text once it is written, or dropped with a closed channel.
  explicit PageChannel(std::function<void(std::string)> recycle = {});
  ~PageChannel();
  PageChannel(const PageChannel&) = delete;
  PageChannel& operator=(const PageChannel&) = delete;

  // Takes `fd`, a connected stream socket, and makes it non-blocking; a channel open before is closed first.
  void open(int fd);
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  enum class State {
    written,  // every batch is in the socket
    waiting,  // some wait: call flush() once the socket is writable
    closed,   // no channel, or its peer has gone: what waited is dropped
  };

  // Queues `text` (the terminating NUL is sent with it) and writes what the socket takes now.
  State send(std::string text);
  // Writes what waits, as far as the socket takes it.
  State flush();
  void close();

 private:
  void drop_waiting();

  std::function<void(std::string)> recycle_;
  int fd_ = -1;
  std::deque<std::string> waiting_;
  std::size_t written_ = 0;  // bytes of the first waiting text (with its NUL) already in the socket
};

}  // namespace corvane
