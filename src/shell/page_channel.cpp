/*
 * Queues batch texts and writes them to a stream socket in order, several per system call. send()
 * appends and then runs flush(), which goes on until the queue is empty, the socket is full or the
 * peer is gone. A descriptor of -1 means no channel, and a text leaving the queue goes to
 * `recycle_` if one was given.
 */
#include "shell/page_channel.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace corvane {
namespace {

constexpr std::size_t kMaxPieces = 64;  // texts handed to the kernel in one call
constexpr std::size_t kSendRoom = 1024 * 1024;

}  // namespace

PageChannel::PageChannel(std::function<void(std::string)> recycle) : recycle_(std::move(recycle)) {}

PageChannel::~PageChannel() { close(); }

void PageChannel::open(int fd) {
  close();
  fd_ = fd;
  if (int flags = fcntl(fd_, F_GETFL); flags >= 0) (void)fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  // Room for a few batches, so a burst is not written a piece per turn of the main loop (the system may allow less).
  const int room = static_cast<int>(kSendRoom);
  (void)setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
}

void PageChannel::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  drop_waiting();
}

void PageChannel::drop_waiting() {
  while (!waiting_.empty()) {
    if (recycle_) recycle_(std::move(waiting_.front()));
    waiting_.pop_front();
  }
  // A count left over here would cut the head off the next channel's first text.
  written_ = 0;
}

PageChannel::State PageChannel::send(std::string text) {
  if (fd_ < 0) {
    if (recycle_) recycle_(std::move(text));
    return State::closed;
  }
  waiting_.push_back(std::move(text));
  return flush();
}

PageChannel::State PageChannel::flush() {
  while (fd_ >= 0 && !waiting_.empty()) {
    iovec pieces[kMaxPieces];
    std::size_t count = 0;
    for (auto it = waiting_.begin(); it != waiting_.end() && count < kMaxPieces; ++it, ++count) {
      // Only the front text can be partly sent: for "[1]" with 2 bytes written, the piece starts
      // at offset 2 and has 2 bytes left, NUL included.
      const std::size_t skip = count == 0 ? written_ : 0;
      pieces[count].iov_base = const_cast<char*>(it->c_str()) + skip;
      pieces[count].iov_len = it->size() + 1 - skip;
    }
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = count;
    const ssize_t sent = sendmsg(fd_, &message, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return State::waiting;
      close();  // the page's process has gone
      return State::closed;
    }
    auto left = static_cast<std::size_t>(sent);
    while (left > 0) {
      // Sending may stop inside a text: with sizes 3 and 5 waiting, 7 bytes sent finish the first
      // (4 with its NUL) and leave `written_` at 3.
      const std::size_t rest = waiting_.front().size() + 1 - written_;
      if (left < rest) {
        written_ += left;
        break;
      }
      left -= rest;
      written_ = 0;
      if (recycle_) recycle_(std::move(waiting_.front()));
      waiting_.pop_front();
    }
  }
  return fd_ < 0 ? State::closed : State::written;
}

}  // namespace corvane
