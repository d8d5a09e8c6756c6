#pragma once
// The hand-off token of a Google sign-in callback link.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace corvane {

inline constexpr const char* kMissingTokenError = "Thiếu tham số token trong đường dẫn callback đăng nhập.";

// Pure. The name/value pairs of an application/x-www-form-urlencoded text ("+" is a space, percent escapes
// decoded, then read as UTF-8 with U+FFFD for bad bytes), in order.
std::vector<std::pair<std::string, std::string>> parse_form_query(std::string_view query);

// Pure. The query of an absolute URL (without "?", up to any "#"), none when the link has none or is not an
// absolute URL; `absolute` tells which.
std::optional<std::string> link_query(std::string_view link, bool& absolute);

// Pure. The decoded value of the first "token" pair of the link's query. Errors: "Đường dẫn callback đăng nhập
// không hợp lệ: " and the link with every token value replaced by "[redacted]" when it is not an absolute URL,
// else kMissingTokenError.
Result<std::string> login_callback_token(std::string_view link);

// Pure. The link with the value of each "token" pair replaced by "[redacted]".
std::string redact_link_token(std::string_view link);

}  // namespace corvane
