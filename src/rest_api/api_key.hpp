#pragma once
// The optional access check of the keyed routes: the key presented in the headers against the configured one.

#include <optional>
#include <string>

#include "base/result.hpp"
#include "rest_api/http_types.hpp"

namespace corvane {

struct SettingsPart;

inline constexpr const char* kApiKeyRefusal = "Invalid or missing X-API-Key header";

// Pure. The key a request presents: "x-api-key" when its value is visible ASCII (even empty), else the rest of an
// "authorization" value after "Bearer " or "bearer ", else the empty text.
std::string presented_api_key(const HttpHeaders& headers);

// Pure. Equal length and equal bytes, every byte compared whatever differs first.
bool keys_match(const std::string& presented, const std::string& configured);

// Pure. Whether a request with `headers` passes for `configured` (a broken key lock is given as an error). No key
// or an empty key lets every request through.
bool api_key_allows(const Result<std::optional<std::string>>& configured, const HttpHeaders& headers);

// Any thread; takes the api_key lock once. The refusal (401) for a request that lacks the configured key, or none.
std::optional<HttpResponse> require_api_key(SettingsPart& state, const HttpRequest& request);

// Any thread; takes the api_key lock. Stores a new key when none (or an empty one) is set; answers whether it
// made one (the caller saves the settings), or "Failed to lock api key".
Result<bool> ensure_api_key(SettingsPart& state);

}  // namespace corvane
