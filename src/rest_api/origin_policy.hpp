#pragma once
// Which web origins may use the API (CORS headers and the server-side refusal), and which Host names a loopback
// server answers.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "rest_api/http_types.hpp"

namespace corvane {

// The origins of the app's own window.
inline constexpr std::array<std::string_view, 3> kWindowOrigins{"corvane://localhost", "http://corvane.localhost",
                                                                "https://corvane.localhost"};

inline constexpr const char* kCrossOriginRefusal = "Cross-origin access denied";
inline constexpr const char* kHostRefusal = "Host not allowed";

// Pure. "http://" or "https://", then exactly localhost or 127.0.0.1, then an optional ":" and digits, nothing else.
bool is_local_http_origin(std::string_view text);

// Pure. The CORS rule: a window origin, a local origin, or exactly `public_url` as captured when the router was
// built. A value with bytes outside visible ASCII counts as empty.
bool is_allowed_cors_origin(std::string_view origin, const std::optional<std::string>& public_url);

// Pure. The server-side check: no Origin passes; otherwise a window or local origin, or the current public URL
// with its trailing "/" removed.
bool check_request_origin(const HttpHeaders& headers, const std::optional<std::string>& public_url);

// Pure. Whether a server bound to a loopback address answers a request with this Host header: one Host, naming
// localhost, 127.0.0.1 or [::1] (any letter case) or the host of `public_url`, with an optional ":" and port of
// digits, and nothing else. A request without Host passes.
bool is_allowed_host(const HttpHeaders& headers, const std::optional<std::string>& public_url);

// The CORS headers of an answer to a request from `origin` (none when the request had no Origin).
void add_cors_headers(HttpResponse& response, const std::optional<std::string>& origin,
                      const std::optional<std::string>& captured_public_url, bool preflight);

}  // namespace corvane
