#pragma once
// One HTTP/1.1 server (Boost.Beast), kept behind this interface: bind, serve until stopped, drain.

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
};

// Handler calls running at once, at most; the server's threads also do its I/O, and one starts when a call would
// leave none free for it, and stays. Long requests hold one each, so short ones still find a free one. Connections
// waiting for a request, or reading an answer slowly, hold none.
inline constexpr std::size_t kServerThreads = 96;

class HttpServer {
 public:
  HttpServer();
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
