#include "rest_api/origin_policy.hpp"

#include <algorithm>
#include <iterator>

namespace corvane {
namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_window_origin(std::string_view text) {
  return std::find(kWindowOrigins.begin(), kWindowOrigins.end(), text) != kWindowOrigins.end();
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The host part of a Host header value or of an authority: brackets kept for IPv6, port dropped.
std::string host_of_authority(std::string_view authority) {
  if (authority.starts_with("[")) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return lower_ascii(authority);
    return lower_ascii(authority.substr(0, close + 1));
  }
  auto colon = authority.find(':');
  return lower_ascii(authority.substr(0, colon));
}

std::optional<std::string> public_url_host(const std::optional<std::string>& public_url) {
  if (!public_url) return std::nullopt;
  std::string_view url = *public_url;
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (rest.empty()) return std::nullopt;
  return host_of_authority(rest);
}

}  // namespace

bool is_local_http_origin(std::string_view text) {
  std::string_view rest;
  if (text.starts_with("http://")) {
    rest = text.substr(7);
  } else if (text.starts_with("https://")) {
    rest = text.substr(8);
  } else {
    return false;
  }
  if (rest.find('/') != std::string_view::npos) return false;
  std::string_view host = rest;
  if (auto colon = rest.find(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    if (!all_digits(rest.substr(colon + 1))) return false;
  }
  return host == "localhost" || host == "127.0.0.1";
}

bool is_allowed_cors_origin(std::string_view origin, const std::optional<std::string>& public_url) {
  if (!is_header_text(origin)) origin = {};
  if (is_window_origin(origin) || is_local_http_origin(origin)) return true;
  return public_url && origin == *public_url;
}

bool check_request_origin(const HttpHeaders& headers, const std::optional<std::string>& public_url) {
  auto it = headers.find("origin");
  if (it == headers.end()) return true;
  const std::string& origin = it->second;
  if (!is_header_text(origin)) return false;
  if (is_window_origin(origin) || is_local_http_origin(origin)) return true;
  if (!public_url) return false;
  std::string_view trimmed = *public_url;
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  return origin == trimmed;
}

bool is_allowed_host(const HttpHeaders& headers, const std::optional<std::string>& public_url) {
  const auto [first, last] = headers.equal_range("host");
  if (first == last) return true;
  if (std::next(first) != last) return false;  // one Host only
  std::string_view value = first->second;
  // The name, then an optional ":" and a port of digits; nothing else (no user part, path or second colon).
  std::string_view name = value;
  const auto colon = value.starts_with('[') ? value.find("]:") : value.find(':');
  if (colon != std::string_view::npos) {
    const std::size_t port_at = value.starts_with('[') ? colon + 2 : colon + 1;
    const std::string_view port = value.substr(port_at);
    if (!all_digits(port) || port.size() > 5) return false;
    name = value.substr(0, port_at - 1);
  }
  const std::string host = lower_ascii(name);
  if (host == "localhost" || host == "127.0.0.1" || host == "[::1]") return true;
  auto public_host = public_url_host(public_url);
  return public_host && !public_host->empty() && host == *public_host;
}

void add_cors_headers(HttpResponse& response, const std::optional<std::string>& origin,
                      const std::optional<std::string>& captured_public_url, bool preflight) {
  if (preflight) {
    response.set_header("Access-Control-Allow-Methods", "*");
    response.set_header("Access-Control-Allow-Headers", "*");
  }
  if (origin && is_allowed_cors_origin(*origin, captured_public_url)) {
    response.set_header("Access-Control-Allow-Origin", *origin);
  }
  response.set_header("Vary", "origin, access-control-request-method, access-control-request-headers");
}

}  // namespace corvane
