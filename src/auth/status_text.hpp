#pragma once
// A reply status as error texts write it.

#include <string>
#include <string_view>

namespace corvane {

// Pure. The registered reason phrase of an HTTP status code, or "<unknown status code>".
std::string_view http_reason_phrase(long code);

// Pure. The code, one space and its reason phrase: "401 Unauthorized".
std::string http_status_text(long code);

}  // namespace corvane
