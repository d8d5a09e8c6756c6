#pragma once
// Plain text helpers shared by every subsystem.

#include <string>
#include <string_view>

namespace corvane {

// Pure. Each CR LF pair becomes LF; a lone CR stays.
std::string crlf_to_lf(std::string_view text);

}  // namespace corvane
