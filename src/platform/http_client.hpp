#pragma once
// A small blocking HTTP client on libcurl: default headers, optional time limits, JSON bodies, whole or streamed
// replies. The status rule of a reply is the caller's: every status comes back as a value.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace corvane::platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

inline constexpr const char* kJsonContentType = "application/json";

// The failure text of a call ended by its cancel token or its abort predicate.
inline constexpr const char* kHttpCancelledText = "request cancelled";
// The failure text of a whole reply whose body passed the request's max_body_bytes.
inline constexpr const char* kHttpBodyTooLarge = "response body too large";

// Lets another thread end a call in flight: the transfer stops at once, its connection is closed, and the call
// answers kHttpCancelledText. A token cancels once and for good; a call that starts after it sends nothing.
class HttpCancel {
 public:
  // Any thread; never blocks on the transfer.
  void cancel();
  bool cancelled() const { return cancelled_.load(); }

 private:
  friend struct HttpCancelAccess;
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  void* multi_ = nullptr;  // the libcurl multi handle of the call in flight, woken by cancel()
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;              // added after the client's default headers
  std::optional<std::string> body;  // sent as is; GET and HEAD send none, other methods an empty one
  std::string content_type;         // Content-Type of the body, when there is one
  // Zero keeps the client's setting for this request.
  std::chrono::milliseconds connect_timeout{0};
  std::chrono::milliseconds total_timeout{0};
  // When set (it must outlive the call), another thread may end the call through it.
  HttpCancel* cancel = nullptr;
  // When set, asked from the transfer's thread about once a second while it waits and after each piece; true ends
  // the call as its cancel token would.
  std::function<bool()> abort_if;
  // Non-zero: send() keeps at most this many body bytes; a longer body ends the call with kHttpBodyTooLarge.
  std::size_t max_body_bytes = 0;
  // When set, called once the final reply's head has arrived, with its status, before any body piece.
  std::function<void(long status)> on_head;
  // When set, called with (0, Content-Length) once the final reply's head has arrived, then after each body piece
  // with the bytes received so far; the length is none when the reply gives none.
  std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)> on_progress;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  HttpHeaders headers;  // names lower-cased, in the order received

  // The first header of that lower-case name, or none.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpClientOptions {
  HttpHeaders default_headers;               // a header given an empty value here is left out (libcurl's rule)
  std::vector<std::string> empty_headers{};  // names sent with an empty value
  // Zero means no limit of our own (libcurl keeps its 300 s connect limit).
  std::chrono::milliseconds connect_timeout{0};
  std::chrono::milliseconds total_timeout{0};
  bool use_environment_proxy = false;  // false: never through a proxy, so loopback calls stay local
  bool follow_redirects = false;
  // When set, https servers are checked against the certificate authorities in this PEM file instead of the
  // system's.
  std::string ca_file{};
  // When set, called each time a request is about to go out on a connection, new or reused, with the numeric
  // address and port of the server end. An error ends the call with its text before anything is sent.
  std::function<Status(std::string_view server_ip, std::uint16_t server_port)> before_sending{};
};

// One client per operation: its requests share connections, nothing outlives it. Not for concurrent use by
// several threads; make one client per thread.
class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const HttpClientOptions& options() const { return options_; }

  // Blocks until the whole reply is read. Answers it whatever its status, or the transport failure's text
  // (no connection, reset, time limit).
  Result<HttpResponse> send(const HttpRequest& request);

  // Any status is a reply: `on_chunk` gets the status and each piece of the body as it arrives; answering false
  // ends the transfer early (not a failure). Answers the status, or the transport failure's text, also when the
  // body broke off midway. A reply without a body never calls `on_chunk`.
  using ChunkHandler = std::function<bool(long status, std::string_view chunk)>;
  Result<long> stream(const HttpRequest& request, const ChunkHandler& on_chunk);

  Result<HttpResponse> get(const std::string& url);
  Result<HttpResponse> post_json(const std::string& url, std::string body);

 private:
  struct Handle;
  HttpClientOptions options_;
  std::unique_ptr<Handle> handle_;
};

}  // namespace corvane::platform
