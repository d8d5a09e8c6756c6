/*
 * Decides whether a request passes the key check, and creates a key when none is set.
 * require_api_key copies the configured key, then api_key_allows compares it with the one
 * presented_api_key finds in the headers; nullopt means go on, a response means refuse.
 */
#include "rest_api/api_key.hpp"

#include "rest_api/error_response.hpp"
#include "state/lock_texts.hpp"
#include "state/settings_part.hpp"
#include "state/token.hpp"

namespace corvane {

std::string presented_api_key(const HttpHeaders& headers) {
  if (auto it = headers.find("x-api-key"); it != headers.end() && is_header_text(it->second)) return it->second;
  if (auto it = headers.find("authorization"); it != headers.end()) {
    const std::string& value = it->second;
    if (!value.empty() && is_header_text(value) && (value.starts_with("Bearer ") || value.starts_with("bearer "))) {
      // 7 is the length of "Bearer ", so "Bearer abc" gives "abc".
      return value.substr(7);
    }
  }
  return {};
}

bool keys_match(const std::string& presented, const std::string& configured) {
  if (presented.size() != configured.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < configured.size(); ++i) {
    diff |= static_cast<unsigned char>(presented[i] ^ configured[i]);
  }
  return diff == 0;
}

bool api_key_allows(const Result<std::optional<std::string>>& configured, const HttpHeaders& headers) {
  // A key that could not be read must not count as no key, which would let the request through.
  if (!configured) return false;
  if (!configured->has_value() || (*configured)->empty()) return true;
  return keys_match(presented_api_key(headers), **configured);
}

std::optional<HttpResponse> require_api_key(SettingsPart& state, const HttpRequest& request) {
  // The lambda returns a copy, so the lock is released before the comparison.
  Result<std::optional<std::string>> configured = [&]() -> Result<std::optional<std::string>> {
    auto key = state.api_key.lock(lock_text::api_key);
    if (!key) return fail(key.error());
    return **key;
  }();
  if (api_key_allows(configured, request.headers)) return std::nullopt;
  return make_error_response_str(401, kApiKeyRefusal);
}

Result<bool> ensure_api_key(SettingsPart& state) {
  auto key = state.api_key.lock(lock_text::api_key);
  if (!key) return fail(key.error());
  // Check and store share one hold of the lock, so two callers at once cannot both make a key.
  if (**key && !(**key)->empty()) return false;
  **key = generate_token();
  return true;
}

}  // namespace corvane
