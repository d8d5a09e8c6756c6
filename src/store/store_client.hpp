#pragma once
// What every store request shares: the client with the session cookie, the request sequence, the error mapping,
// the slug rule, absolute cover addresses and the session gate of the store commands.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_client.hpp"
#include "store/store_error.hpp"
#include "types/json/json.hpp"
#include "types/store_records.hpp"

namespace corvane {

inline constexpr std::chrono::seconds kStoreTimeout{10};
inline constexpr std::size_t kMaxSlugBytes = 64;

// Pure. The client options: a `cookie` header holding the session exactly (an empty value when the session is
// empty, none when it holds a byte a header cannot carry), a total limit of kStoreTimeout.
platform::HttpClientOptions store_client_options(const std::string& session);
platform::HttpClient store_http_client(const std::string& session);

// Pure. 401 not signed in, 404 not found, else "HTTP {status}: {statusMessage}" (empty when not a string).
StoreError map_store_http_error(long status, std::string_view body);

// Any thread; blocks for the request. The body text of a 2xx reply (decoded in its content type's charset), the
// mapped error of another status, or a network error when no status or no whole body arrived.
StoreResult<std::string> send_store_request_text(platform::HttpClient& client, const platform::HttpRequest& request);

// Any thread; blocks for the request. The reply read as record T; "Không đọc được phản hồi từ kho: " and the
// reader's text when it is not one.
template <class T>
StoreResult<T> send_store_request(platform::HttpClient& client, const platform::HttpRequest& request) {
  auto text = send_store_request_text(client, request);
  if (!text) return std::unexpected(std::move(text.error()));
  auto record = json::read<T>(*text);
  if (!record) return std::unexpected(StoreError::other("Không đọc được phản hồi từ kho: " + record.error()));
  return std::move(*record);
}

// Pure. 1 to 64 bytes, the first an ASCII letter or digit, the rest letters, digits, "_" or "-".
bool is_valid_store_slug(std::string_view slug);
StoreResult<void> validate_store_slug(std::string_view slug);

// Any thread (reads the base address). Trimmed; absolute http(s) addresses as they are, others joined to the base
// with exactly one "/"; none for none or blank.
std::optional<std::string> absolutize_store_url(const std::optional<std::string>& url);
std::vector<StoreFlowSummary> absolutize_cover_urls(std::vector<StoreFlowSummary> flows);

// Any thread; blocks on the secret store. The stored session, or the secret store's text, or "Chưa đăng nhập.".
Result<std::string> require_store_session();
// The stored session, or the empty text when none is stored or it cannot be read.
std::string optional_store_session();

// Pure. The value percent-encoded for a query: everything but ASCII letters, digits and "-._~".
std::string percent_encode(std::string_view value);

}  // namespace corvane
