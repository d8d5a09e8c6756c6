#pragma once
// Requests and answers of the local HTTP API as plain values; no server library type appears here.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

// Header names compared without regard to ASCII case.
struct HeaderNameLess {
  bool operator()(std::string_view a, std::string_view b) const;
};
using HttpHeaders = std::multimap<std::string, std::string, HeaderNameLess>;

struct HttpRequest {
  std::string method;  // as sent; HEAD reaches GET handlers with method "HEAD"
  std::string target;  // the raw request target: path and query, not decoded
  std::string path;    // the raw path part of the target
  std::string query;   // the raw text after "?", empty when none
  HttpHeaders headers;
  std::map<std::string, std::string> params;  // path parameters, percent-decoded
  std::string body;                           // read for routes that take a body, within their limit
  bool body_cut = false;                      // upload routes only: the body passed its limit and was cut there
  // Set by the server once the client has closed or reset its connection, before the head is sent as after it;
  // null for a request made outside a server (its client never goes).
  std::shared_ptr<const std::atomic<bool>> gone;

  // Any thread. Whether the client of this request has gone.
  bool client_gone() const { return gone && gone->load(std::memory_order_relaxed); }

  // The first value of header `name`, or none.
  std::optional<std::string> header(std::string_view name) const;
};

// An open file sent as a body of fixed length; the descriptor is closed with the last reference.
struct FileBody {
  int fd = -1;
  std::uint64_t size = 0;
  FileBody(int descriptor, std::uint64_t length) : fd(descriptor), size(length) {}
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;
  ~FileBody();
};

// Writes a streamed answer piece by piece; answers false once the client has gone.
using StreamWrite = std::function<bool(std::string_view piece)>;

struct HttpResponse {
  int status = 200;
  std::string content_type;  // empty: no Content-Type header
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // When set, the body is produced by this call after the head is sent (chunked), and `body` is ignored.
  std::function<void(const StreamWrite&)> stream;
  // When set, the body is read from this file as it is sent, with its size as Content-Length; `body` is ignored.
  std::shared_ptr<FileBody> file;

  HttpResponse& set_header(std::string name, std::string value);
};

inline constexpr const char* kJsonType = "application/json";
inline constexpr const char* kPlainTextType = "text/plain; charset=utf-8";
inline constexpr const char* kHtmlType = "text/html; charset=utf-8";

// An answer with a body of `content_type`.
HttpResponse text_response(int status, std::string content_type, std::string body);
// An answer with `status` and no body.
HttpResponse empty_response(int status);

// True when every byte of `text` is a tab or visible ASCII (0x20 to 0x7E).
bool is_header_text(std::string_view text);

}  // namespace corvane
