// The server under the router: framing refusals, answers that refuse a body read by a client still sending it,
// slow readers and held requests beside the health route, and pipelined requests on one connection.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rest_api_fixture_rows.hpp"
#include "rest_fixture.hpp"
#include "support/loopback_socket.hpp"

namespace corvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

std::string host_line(std::uint16_t port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

bool send_all(int fd, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Whether the server ends `fd` within `limit`, none of what it sent being read.
bool hung_up_within(int fd, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    pollfd one{fd, POLLRDHUP, 0};
    if (::poll(&one, 1, 100) > 0 && (one.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return true;
  }
  return false;
}

// GET /api/v1/health on a fresh connection: its status, 0 when none came within 3 s.
int health_status(std::uint16_t port) {
  int fd = connect_loopback(port);
  if (fd < 0) return 0;
  timeval limit{3, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  send_all(fd, "GET /api/v1/health HTTP/1.1\r\n" + host_line(port) + "Connection: close\r\n\r\n");
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return answer.starts_with("HTTP/1.1 ") ? std::atoi(answer.c_str() + 9) : 0;
}

TEST(HttpFraming, AmbiguousBodyFramingIsRefusedAndTheConnectionClosed) {
  RestFixture fixture;
  fixture.start(table_with_stand_in_routes());
  struct Case {
    const char* name;
    std::string framing;
  };
  const std::vector<Case> cases = {
      {"length and chunked", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n"},
      {"chunked and length", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n"},
      {"signed length", "Content-Length: +5\r\n"},
      {"negative length", "Content-Length: -5\r\n"},
      {"two differing lengths", "Content-Length: 5\r\nContent-Length: 6\r\n"},
      {"a list of lengths", "Content-Length: 5, 6\r\n"},
      {"unknown coding", "Transfer-Encoding: gzip\r\n"},
      {"unknown coding before chunked", "Transfer-Encoding: gzip, chunked\r\n"},
      {"chunked twice", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"},
  };
  // Behind each head: a body of five bytes, a last chunk, and a request a lenient reader would take as the next.
  const std::string after = "hello0\r\n\r\nGET /api/v1/health HTTP/1.1\r\n" + host_line(fixture.port()) + "\r\n";
  for (const Case& c : cases) {
    RawReply reply = raw_exchange(fixture.port(),
                                  "POST /run/x HTTP/1.1\r\n" + host_line(fixture.port()) + c.framing + "\r\n" + after);
    EXPECT_EQ(reply.status, 400) << c.name;
    EXPECT_EQ(reply.header("connection"), "close") << c.name;
    EXPECT_EQ(reply.body.find("healthy"), std::string::npos) << c.name;
  }
  // The sound forms beside them are served.
  EXPECT_EQ(raw_exchange(fixture.port(), "POST /run/x HTTP/1.1\r\n" + host_line(fixture.port()) +
                                             "Content-Length: 5\r\nConnection: close\r\n\r\nhello")
                .status,
            200);
  EXPECT_EQ(
      raw_exchange(fixture.port(), "POST /run/x HTTP/1.1\r\n" + host_line(fixture.port()) +
                                       "Transfer-Encoding: Chunked\r\nConnection: close\r\n\r\n5\r\nhello\r\n0\r\n\r\n")
          .status,
      200);
}

// Python's http.client sends a whole body before it reads: the 413 reaches it only when the server reads on after
// answering instead of resetting the connection.
TEST(HttpServer, ABodyOverTheLimitGetsItsAnswerReadByAClientStillSending) {
  RestFixture fixture;
  fixture.start(table_with_stand_in_routes());
  const auto script = fixture.root() / "post_over_limit.py";
  std::ofstream(script) << R"(import http.client, sys
port = int(sys.argv[1])
body = b"x" * (2 * 1024 * 1024 + 1)
read = 0
for _ in range(20):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        connection.request("POST", "/run/x", body=body)
        answer = connection.getresponse()
        text = answer.read()
        if answer.status == 413 and text == b"Failed to buffer the request body: length limit exceeded":
            read += 1
        else:
            print(answer.status, text[:100], file=sys.stderr)
    except Exception as error:
        print(repr(error), file=sys.stderr)
    finally:
        connection.close()
print(read)
)";
  const std::string command = "python3 '" + script.string() + "' " + std::to_string(fixture.port());
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  EXPECT_EQ(::pclose(pipe), 0);
  EXPECT_EQ(out, "20\n");
}

std::size_t threads_of_this_process() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Requests sent together on one connection are answered in turn, and take no more threads than one at a time.
TEST(HttpServer, PipelinedRequestsAreAnsweredInTurnOnOneConnection) {
  RestFixture fixture;
  const std::size_t before = threads_of_this_process();
  fixture.start(table_with_stand_in_routes());
  const std::string host = host_line(fixture.port());
  std::string requests = "GET /run/first HTTP/1.1\r\n" + host + "\r\nGET /run/second HTTP/1.1\r\n" + host + "\r\n";
  for (int i = 0; i < 97; ++i) requests += "GET /api/v1/health HTTP/1.1\r\n" + host + "\r\n";
  requests += "GET /run/last HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
  RawReply reply = raw_exchange(fixture.port(), requests);
  EXPECT_EQ(reply.status, 200);
  const auto first = reply.body.find("first");
  const auto second = reply.body.find("second");
  const auto last = reply.body.find("last");
  ASSERT_NE(last, std::string::npos) << reply.body;
  EXPECT_LT(first, second);
  EXPECT_LT(second, last);
  std::size_t answers = 0;
  for (auto at = reply.body.find("HTTP/1.1 200"); at != std::string::npos;
       at = reply.body.find("HTTP/1.1 200", at + 1)) {
    ++answers;
  }
  EXPECT_EQ(answers, 99u);  // the first answer's head is the reply's own
  EXPECT_LE(threads_of_this_process(), before + 2 + kIoThreads);
}

// Connections that pipeline requests for the description document and read none of it, more than the server has
// threads: health keeps answering. Readers of an answer larger than the system buffers are closed once their
// answer has made no progress for the write bound.
TEST(HttpServer, SlowReadersHoldNoThreadAndAreClosedWhenTheirAnswerStalls) {
  RestFixture fixture;
  auto rows = table_with_stand_in_routes();
  rows.push_back(
      {"GET", "/api/v1/large", RouteGroup::management, BodyKind::none, [](const RestContext&, const HttpRequest&) {
         return text_response(200, kPlainTextType, std::string(32 * 1024 * 1024, 'x'));
       }});
  fixture.start(rows);
  std::string requests;
  for (int i = 0; i < 20; ++i) requests += "GET /api/openapi.json HTTP/1.1\r\n" + host_line(fixture.port()) + "\r\n";
  std::vector<int> readers;
  for (int i = 0; i < 120; ++i) {
    readers.push_back(connect_loopback(fixture.port(), 4096));
    ASSERT_GE(readers.back(), 0);
    ASSERT_TRUE(send_all(readers.back(), requests));
  }
  std::vector<int> stalled;
  for (int i = 0; i < 4; ++i) {
    stalled.push_back(connect_loopback(fixture.port(), 4096));
    ASSERT_GE(stalled.back(), 0);
    ASSERT_TRUE(send_all(stalled.back(), "GET /api/v1/large HTTP/1.1\r\n" + host_line(fixture.port()) + "\r\n"));
  }
  const auto held = Clock::now();
  for (int round = 0; round < 20; ++round) ASSERT_EQ(health_status(fixture.port()), 200) << "round " << round;
  for (int fd : stalled) {
    EXPECT_TRUE(hung_up_within(fd, std::chrono::seconds(20)));
    ::close(fd);
  }
  EXPECT_GE(Clock::now() - held, std::chrono::seconds(9));
  for (int fd : readers) ::close(fd);
}

// Requests whose handlers are held, each on its own serving thread: health still finds a free one.
TEST(HttpServer, HeldRequestsLeaveRoomForHealth) {
  RestFixture fixture;
  std::mutex mutex;
  std::condition_variable changed;
  int holding = 0;
  bool release = false;
  auto rows = table_with_stand_in_routes();
  rows.push_back(
      {"GET", "/api/v1/held", RouteGroup::management, BodyKind::none, [&](const RestContext&, const HttpRequest&) {
         std::unique_lock<std::mutex> held(mutex);
         ++holding;
         changed.notify_all();
         changed.wait(held, [&] { return release; });
         return empty_response(200);
       }});
  fixture.start(rows);
  std::vector<std::future<RawReply>> replies;
  for (int i = 0; i < 32; ++i) {
    replies.push_back(std::async(std::launch::async, [&] { return fixture.send("GET", "/api/v1/held"); }));
  }
  {
    std::unique_lock<std::mutex> held(mutex);
    ASSERT_TRUE(changed.wait_for(held, std::chrono::seconds(10), [&] { return holding == 32; }));
  }
  for (int round = 0; round < 20; ++round) EXPECT_EQ(health_status(fixture.port()), 200) << "round " << round;
  {
    std::lock_guard<std::mutex> held(mutex);
    release = true;
  }
  changed.notify_all();
  for (auto& reply : replies) EXPECT_EQ(reply.get().status, 200);
}

}  // namespace
}  // namespace corvane::testing
