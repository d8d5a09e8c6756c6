#pragma once
// The sign-in session a reply sets: the first set-cookie header's name and value.

#include <optional>
#include <string>
#include <string_view>

#include "platform/http_client.hpp"

namespace corvane {

// Pure. The text before the first ";" (all of it when there is none), Unicode white space trimmed; none when
// that is empty.
std::optional<std::string> first_semicolon_segment(std::string_view text);

// Pure. From the reply's first set-cookie header only: none when it is missing, holds a byte other than tab or
// 0x20-0x7E, or is blank before its first ";".
std::optional<std::string> session_from_reply(const platform::HttpResponse& reply);

// Pure. True when every byte is a tab or visible ASCII (0x20-0x7E).
bool is_visible_ascii(std::string_view text);

}  // namespace corvane
