#pragma once
// One HTTP/1.1 server (Boost.Beast), kept behind this interface: bind, serve until stopped, drain.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "base/result.hpp"
#include "rest_api/http_types.hpp"
#include "rest_api/router.hpp"

namespace corvane {

// What the server asks of the application for each request.
struct HttpService {
  // The head has arrived: the answer, or the body limit to read before `with_body`.
  std::function<std::variant<HttpResponse, std::size_t>(HttpRequest&)> on_head;
  // The body was read as far as `BodyRead` says.
  std::function<HttpResponse(HttpRequest&, BodyRead)> with_body;
  // Where the request's handler runs: on the I/O thread (answers that need nothing slow), on the compute pool (no
  // wait but much work, a few at a time) or on the handler pool (may wait on the worker, the store, a file).
  // Empty: on the handler pool.
  std::function<HandlerLane(const HttpRequest&)> lane;
};

// Threads doing the server's I/O, each with the connections it was given. Chosen by measurement (the health
// benchmark, beside nginx with as many workers).
inline constexpr std::size_t kIoThreads = 4;
// Handler calls that may wait running at once, at most, each on a thread of the pool (started as needed, kept);
// beyond them kHandlerQueue more wait up to kHandlerQueueWait, then answer 503.
inline constexpr std::size_t kHandlerThreads = 256;
inline constexpr std::size_t kHandlerQueue = 256;
inline constexpr std::chrono::milliseconds kHandlerQueueWait{1000};
// Handler calls of the compute lane running at once, so that they never take every core from the I/O.
inline constexpr std::size_t kComputeThreads = 2;

struct ServerLimits {
  std::size_t io_threads = kIoThreads;
  std::size_t handler_threads = kHandlerThreads;
  std::size_t compute_threads = kComputeThreads;
  std::size_t handler_queue = kHandlerQueue;
  std::chrono::milliseconds queue_wait = kHandlerQueueWait;
};

class HttpServer {
 public:
  explicit HttpServer(ServerLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Any thread, once. Opens the listener on the address literal `ip` and `port` (SO_REUSEADDR, not
  // SO_REUSEPORT); the failure text is the system's.
  Status bind(const std::string& ip, std::uint16_t port);

  // The thread that bound; blocks. Serves `service` until stop(), then waits until every connection has finished
  // its exchange. Answers the serving error, if any.
  Status serve(HttpService service);

  // Any thread, any number of times. Closes the listener; open exchanges finish. A stop before serve() is kept.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Pure. "127.0.0.1:3890" or "[::1]:3890".
std::string socket_address_text(const std::string& ip, std::uint16_t port);

}  // namespace corvane
