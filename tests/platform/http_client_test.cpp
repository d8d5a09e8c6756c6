/*
 * Drives HttpClient against real loopback sockets and LineSplitter against fixed byte sequences.
 * Most tests register a handler on an in-process server, make a call, then compare what the
 * handler saw with what the client returned. A reply of whatever status is a value, while a
 * refused connection, a timeout or a cancel comes back as an error text. The streaming and
 * cancelling tests use promises to fix the order of events between threads instead of relying on
 * sleeps. HoldingServer speaks raw sockets because those cases need a response that stays
 * unfinished.
 */
#include "platform/http_client.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/line_splitter.hpp"
#include "support/loopback_server.hpp"

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;

using TestServer = testing::LoopbackServer;

TEST(HttpClient, SendsDefaultAndRequestHeadersAndAnswersEveryStatusAsAValue) {
  TestServer server;
  // seen_expect starts as "unset" so that the later comparison with "" proves the handler ran and
  // found no such header.
  std::string seen_token, seen_extra, seen_type, seen_body, seen_expect = "unset";
  server.routes().Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
    seen_token = req.get_header_value("x-token");
    seen_extra = req.get_header_value("x-extra");
    seen_type = req.get_header_value("Content-Type");
    seen_expect = req.get_header_value("Expect");
    seen_body = req.body;
    res.status = 404;
    res.set_header("X-Answer", "42");
    res.set_content("{\"error\":\"nope\"}", "application/json");
  });

  // The value holds a tab and a two-byte UTF-8 character, both of which have to reach the server
  // byte for byte.
  HttpClient client(HttpClientOptions{.default_headers = {{"x-token", "t\tok\xC3\xA9"}}});
  HttpRequest request;
  request.method = "POST";
  request.url = server.url("/echo");
  request.headers = {{"x-extra", "1"}};
  request.body = std::string(4096, 'b');  // large enough that libcurl would otherwise ask for 100-continue
  request.content_type = kJsonContentType;
  auto reply = client.send(request);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 404);
  EXPECT_EQ(reply->body, "{\"error\":\"nope\"}");
  // The server set X-Answer, so this lookup also requires that the case of a header name does not
  // matter.
  EXPECT_EQ(reply->header("x-answer").value_or(""), "42");
  EXPECT_EQ(seen_token, "t\tok\xC3\xA9");
  EXPECT_EQ(seen_extra, "1");
  EXPECT_EQ(seen_type, "application/json");
  EXPECT_EQ(seen_expect, "");
  EXPECT_EQ(seen_body.size(), 4096u);
}

TEST(HttpClient, BodylessPostSaysSoAndCarriesNoFormType) {
  TestServer server;
  std::string length = "unset", type = "unset";
  server.routes().Post("/signal", [&](const httplib::Request& req, httplib::Response& res) {
    length = req.get_header_value("Content-Length");
    type = req.get_header_value("Content-Type");
    res.set_content("{}", "application/json");
  });
  HttpClient client;
  HttpRequest request;
  request.method = "POST";
  request.url = server.url("/signal");
  auto reply = client.send(request);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 200);
  // An explicit zero length is required: a missing header would read as "" and fail here.
  EXPECT_EQ(length, "0");
  EXPECT_EQ(type, "");
}

TEST(HttpClient, IgnoresProxyVariablesUnlessAsked) {
  TestServer server;
  server.routes().Get("/here",
                      [](const httplib::Request&, httplib::Response& res) { res.set_content("local", "text/plain"); });
  ::setenv("http_proxy", "http://127.0.0.1:1", 1);
  ::setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
  // The client is built and used while both variables name port 1 on loopback. A client that
  // obeyed them would try to connect there and not get "local" from the test server.
  HttpClient client;
  auto reply = client.get(server.url("/here"));
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  // Checked only after the variables are removed, because a failing ASSERT leaves the test at once
  // and would leak them into later tests.
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->body, "local");
}

TEST(HttpClient, StreamHandsOverChunksAsTheyArrive) {
  TestServer server;
  std::promise<void> first_seen;
  // Shared because the provider lambda is stored in a std::function, which needs a copyable
  // callable, and a plain std::future can only be moved.
  auto first_seen_future = first_seen.get_future().share();
  server.routes().Get("/stream", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 207;
    res.set_chunked_content_provider("application/x-ndjson",
                                     [first_seen_future](size_t offset, httplib::DataSink& sink) {
                                       if (offset == 0) {
                                         // 13 bytes: the whole first line with its line feed (8)
                                         // and the first 5 bytes of the second, so the splitter
                                         // must keep a partial line between chunks.
                                         sink.write("{\"a\":1}\n{\"b\":", 13);
                                         return true;
                                       }
                                       // The second part is sent only once the client has handed over the first.
                                       if (first_seen_future.wait_for(10s) != std::future_status::ready) return false;
                                       // 10 bytes: the rest of the second line (3) and a third
                                       // line of 7 without a line feed, which only finish() can
                                       // hand over.
                                       sink.write("2}\n{\"c\":3}", 10);
                                       sink.done();
                                       return true;
                                     });
  });

  HttpClient client;
  HttpRequest request;
  request.url = server.url("/stream");
  std::vector<std::string> lines;
  LineSplitter splitter;
  bool signalled = false;
  long status_seen = 0;
  auto status = client.stream(request, [&](long code, std::string_view chunk) {
    status_seen = code;
    splitter.feed(chunk, [&](std::string_view line) { lines.emplace_back(line); });
    // Setting a promise twice throws, hence the flag. A client that held chunks back until the end
    // would never get here in time: the provider would give up after 10 s and break off the
    // response.
    if (!signalled && !lines.empty()) {
      signalled = true;
      first_seen.set_value();
    }
    return true;
  });
  splitter.finish([&](std::string_view line) { lines.emplace_back(line); });
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, 207);
  EXPECT_EQ(status_seen, 207);
  EXPECT_EQ(lines, (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}", "{\"c\":3}"}));
}

TEST(HttpClient, StreamStopsWhenTheHandlerSaysSo) {
  TestServer server;
  server.routes().Get("/endless", [](const httplib::Request&, httplib::Response& res) {
    // This provider never calls done(), so the response has no end of its own. Returning the
    // result of write() lets the server stop once the client has gone.
    res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(5ms);
      return sink.write("x\n", 2);
    });
  });
  HttpClient client;
  HttpRequest request;
  request.url = server.url("/endless");
  int chunks = 0;
  // Answers true for chunks 1 and 2 and false for chunk 3. Stopping this way is no error: the call
  // still returns the status, and a count of exactly 3 shows the handler is not called again.
  auto status = client.stream(request, [&](long, std::string_view) { return ++chunks < 3; });
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, 200);
  EXPECT_EQ(chunks, 3);
}

TEST(HttpClient, TransportFailuresAreErrorsAndTimeLimitsHold) {
  // Nothing listens on a port we bound and closed.
  testing::SilentListener probe;
  ASSERT_TRUE(probe.listening());
  probe.close();
  const int closed_port = probe.port();

  HttpClient client;
  auto refused = client.get("http://127.0.0.1:" + std::to_string(closed_port) + "/");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("127.0.0.1"), std::string::npos) << refused.error();

  // A listener that completes the handshake (backlog) but never answers.
  testing::SilentListener silent(0, 8);
  ASSERT_TRUE(silent.listening());
  // The kernel completes the handshake from the backlog, so connecting succeeds and it is the
  // total limit that has to end this call.
  HttpClient limited(HttpClientOptions{.default_headers = {}, .connect_timeout = 300ms, .total_timeout = 300ms});
  const auto started = std::chrono::steady_clock::now();
  auto hung = limited.get("http://127.0.0.1:" + std::to_string(silent.port()) + "/");
  const auto took = std::chrono::steady_clock::now() - started;
  silent.close();
  ASSERT_FALSE(hung);
  // Leaves out the first letter so that both "Timed out" and "timed out" match.
  EXPECT_NE(hung.error().find("imed out"), std::string::npos) << hung.error();
  EXPECT_LT(took, 10s);
}

// A listener that takes one request, optionally answers a head and one chunk, then holds the connection and
// notes when the client closes it.
class HoldingServer {
 public:
  // Binds to port 0, so the system picks a free port and getsockname reads it back. The thread
  // starts last, once the listener and port are set, and serves a single connection.
  explicit HoldingServer(bool answer_head) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_GE(listener_, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, answer_head] {
      const int peer = ::accept(listener_, nullptr, nullptr);
      // Accept fails when the destructor shuts the listener down before a client came. Both
      // promises are still fulfilled so that no waiter is left hanging.
      if (peer < 0) {
        held_.set_value();
        closed_.set_value();
        return;
      }
      std::string seen;
      char buffer[4096];
      while (seen.find("\r\n\r\n") == std::string::npos) {
        const auto got = ::recv(peer, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(got));
      }
      if (answer_head) {
        // One chunk of 3 bytes, "ab" and a line feed, without the closing zero-length chunk, so
        // the client must keep waiting for more.
        const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nab\n\r\n";
        ::send(peer, head.data(), head.size(), MSG_NOSIGNAL);
      }
      // Signalled after the optional head is sent, so a test that waits for it cancels a call
      // already in progress.
      held_.set_value();
      // Discards leftover request bytes, then blocks until the client closes or resets the
      // connection.
      while (::recv(peer, buffer, sizeof buffer, 0) > 0) {
      }
      closed_.set_value();
      ::close(peer);
    });
  }
  // The shutdown wakes a thread still blocked in accept, and the descriptor is closed only after
  // the join because the thread uses it. With a client connected, the join returns only once that
  // connection has ended.
  ~HoldingServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/run"; }
  // A promise gives out its future once and throws on a second call, so held() and closed() may
  // each be called once per server.
  std::future<void> held() { return held_.get_future(); }
  std::future<void> closed() { return closed_.get_future(); }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::promise<void> held_, closed_;
  std::thread thread_;
};

TEST(HttpClient, CancelFromAnotherThreadEndsTheCallAndClosesItsConnection) {
  for (const bool answer_head : {false, true}) {
    SCOPED_TRACE(answer_head ? "mid-stream" : "before the head");
    HoldingServer server(answer_head);
    auto held = server.held();
    auto closed = server.closed();
    HttpCancel cancel;
    HttpRequest request;
    request.method = "POST";
    request.url = server.url();
    request.body = "{}";
    request.cancel = &cancel;
    std::string received;
    // Declared after everything it captures by reference: the future of std::async waits in its
    // destructor, so the task cannot outlive them. The client lives inside the task and is
    // destroyed before the result becomes ready.
    auto call = std::async(std::launch::async, [&] {
      HttpClient client;
      return client.stream(request, [&](long, std::string_view chunk) {
        received.append(chunk);
        return true;
      });
    });
    ASSERT_EQ(held.wait_for(10s), std::future_status::ready);
    const auto cancelled_at = std::chrono::steady_clock::now();
    cancel.cancel();
    // Well under libcurl's own one-second poll: the cancel wakes the transfer.
    ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 500ms);
    auto answer = call.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), kHttpCancelledText);
    EXPECT_EQ(closed.wait_for(10s), std::future_status::ready);
  }
  // A token cancelled beforehand sends nothing.
  HttpCancel cancel;
  // Cancelled before a request refers to it, so the token must remember its state and not merely
  // wake a running transfer.
  cancel.cancel();
  HttpRequest request;
  request.url = "http://127.0.0.1:1/";
  request.cancel = &cancel;
  HttpClient client;
  auto answer = client.send(request);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kHttpCancelledText);
}

struct SplitCase {
  std::vector<std::string> chunks;
  std::vector<std::string> lines;
};

TEST(LineSplitter, SplitsOnBytesAcrossChunks) {
  const std::vector<SplitCase> cases = {
      {{"a\nb\n"}, {"a", "b"}},
      {{"a", "b\nc", "\n"}, {"ab", "c"}},
      {{"crlf\r\n", "x\r", "\n"}, {"crlf", "x"}},
      // A two-byte character split between chunks arrives whole.
      {{"{\"t\":\"\xC3", "\xA9\"}\n"}, {"{\"t\":\"\xC3\xA9\"}"}},
      // The last line without a line feed is still handed over.
      {{"one\ntwo"}, {"one", "two"}},
      {{"\n\n"}, {"", ""}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    // A fresh splitter for each case, since an unfinished line is kept from one feed to the next.
    LineSplitter splitter;
    std::vector<std::string> got;
    for (const auto& chunk : c.chunks) splitter.feed(chunk, [&](std::string_view line) { got.emplace_back(line); });
    // Yields "two" for "one\ntwo" but must add nothing after a final line feed: "\n\n" gives two
    // empty lines, not three.
    splitter.finish([&](std::string_view line) { got.emplace_back(line); });
    // The case without chunks has no front(), and calling it on an empty vector is undefined.
    EXPECT_EQ(got, c.lines) << (c.chunks.empty() ? "" : c.chunks.front());
  }
}

}  // namespace
}  // namespace corvane::platform
