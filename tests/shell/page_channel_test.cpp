/*
 * Runs PageChannel over a real Unix socket pair, with the test playing the page at the other end.
 * Texts go in through send, wait in the channel when the socket is full, and move on with flush;
 * on the wire each one ends with a NUL. The recycle callback shows when the channel lets go of a
 * text, be it written, dropped or refused. The tests shrink the socket's send buffer after open,
 * since without a full socket nothing would wait and the waiting paths would stay untested.
 */
#include "shell/page_channel.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace corvane {
namespace {

using State = PageChannel::State;

// The two ends have different owners. The channel takes over shell at open and closes it, so the
// destructor closes page alone; closing shell here too could hit a descriptor number already
// reused.
struct Pair {
  int shell = -1;
  int page = -1;
  Pair() {
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    shell = ends[0];
    page = ends[1];
  }
  ~Pair() {
    if (page >= 0) close(page);
  }
};

// The socket takes little at a time, so batches wait for the reader.
void shrink(int fd) {
  const int size = 4096;
  ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size), 0);
}

// Everything the page's end receives until the shell's end is closed.
std::string read_all(int fd) {
  std::string out;
  char chunk[65536];
  // Both end of stream (0) and an error (-1) stop the loop, so the caller sees a failed read as a
  // short text.
  for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) out.append(chunk, static_cast<std::size_t>(got));
  return out;
}

std::vector<std::string> split_on_nul(const std::string& stream) {
  std::vector<std::string> texts;
  // For the bytes "a", NUL, "b", NUL begin moves 0, 2, 4 and ends at the size. A tail without its
  // NUL leaves begin short of it.
  std::size_t begin = 0;
  for (std::size_t end; (end = stream.find('\0', begin)) != std::string::npos; begin = end + 1) {
    texts.push_back(stream.substr(begin, end - begin));
  }
  EXPECT_EQ(begin, stream.size()) << "bytes after the last batch's NUL";
  return texts;
}

// Needs somebody reading the other end, or the poll gives up after five seconds. A failed ASSERT
// here returns from this helper only, and the calling test goes on.
void flush_until_written(PageChannel& channel) {
  State state = channel.flush();
  while (state == State::waiting) {
    pollfd writable{channel.fd(), POLLOUT, 0};
    ASSERT_GE(poll(&writable, 1, 5000), 1);
    state = channel.flush();
  }
  ASSERT_EQ(state, State::written);
}

TEST(PageChannel, BatchesArriveWholeAndInOrderThroughASocketThatTakesLittle) {
  Pair pair;
  std::vector<std::string> recycled;
  PageChannel channel([&](std::string text) { recycled.push_back(std::move(text)); });
  channel.open(pair.shell);
  shrink(channel.fd());

  // Sizes around the socket's room and a batch far larger than it, each text different.
  std::vector<std::string> sent;
  for (std::size_t size : {1u, 10u, 4095u, 4096u, 4097u, 70000u, 3u, 1u << 20, 17u, 250000u}) {
    std::string text(size, 'a');
    // Each text starts with its index, so a lost, repeated or swapped batch shows up in the
    // comparison.
    text.replace(0, std::min<std::size_t>(size, 6), std::to_string(sent.size()).substr(0, size));
    sent.push_back(text);
  }
  bool waited = false;
  for (const auto& text : sent) waited |= channel.send(text) == State::waiting;
  EXPECT_TRUE(waited) << "the socket took everything: the test shows nothing";
  EXPECT_LT(recycled.size(), sent.size()) << "texts still waiting must not be given back";

  std::string stream;
  // The reader starts only after all the sends, so that the socket fills first. It needs its own
  // thread because the flushing below can finish only while the other end is being drained.
  std::thread reader([&] { stream = read_all(pair.page); });
  flush_until_written(channel);
  // Closing comes before the join: read_all returns only at end of stream, so the other order
  // would hang.
  channel.close();
  reader.join();

  EXPECT_EQ(split_on_nul(stream), sent);
  EXPECT_EQ(recycled, sent) << "each text is given back once it is written, in order";
  EXPECT_EQ(channel.send("after"), State::closed);
  EXPECT_EQ(recycled.back(), "after") << "a text sent to a closed channel is given back";
}

TEST(PageChannel, APeerThatHasGoneClosesTheChannelAndDropsWhatWaits) {
  Pair pair;
  int recycled = 0;
  PageChannel channel([&](std::string) { ++recycled; });
  channel.open(pair.shell);
  shrink(channel.fd());
  int sent = 0;
  while (channel.send(std::string(3000, 'x')) != State::waiting) ++sent;
  // The loop leaves out the send that answered waiting, yet the channel holds that text too, so it
  // is counted here.
  ++sent;
  channel.send("one more");
  ++sent;

  close(pair.page);
  // Keeps the destructor from closing the same descriptor a second time.
  pair.page = -1;
  EXPECT_EQ(channel.flush(), State::closed);
  EXPECT_FALSE(channel.is_open());
  EXPECT_EQ(recycled, sent) << "the written and the dropped texts are all given back";
}

TEST(PageChannel, OpeningAgainClosesTheEarlierSocketAndWritesToTheNewOne) {
  Pair first, second;
  PageChannel channel;
  channel.open(first.shell);
  shrink(channel.fd());
  // Leaves unsent text in the channel, so the reopening below has something left over from the
  // first socket.
  while (channel.send(std::string(3000, 'x')) != State::waiting) {
  }

  channel.open(second.shell);
  (void)read_all(first.page);  // returns: the earlier socket is closed
  EXPECT_EQ(channel.send("new page"), State::written);
  channel.close();
  // Nine bytes are the eight letters and the NUL that ends a batch; anything more would be text
  // carried over from the first socket.
  EXPECT_EQ(read_all(second.page), std::string("new page", 9));
}

}  // namespace
}  // namespace corvane
