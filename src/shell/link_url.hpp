#pragma once
// Absolute URLs as the shell and the program's deep-link handling read them: one parser, one matcher.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// The parts of an absolute URL this program looks at.
struct LinkUrl {
  std::string scheme;               // lower-cased
  std::optional<std::string> host;  // present when the URL has "//" after the scheme
  std::string serialized;           // the URL with its scheme lower-cased
};

// Any thread. Parses an absolute URL ("scheme:rest"); nothing when `text` is not one.
std::optional<LinkUrl> parse_link_url(std::string_view text);

// Any thread. The link a command line carries: exactly one argument after the program, an absolute URL of one of
// `schemes` (lower-case). Answers the argument as given, or nothing.
std::optional<std::string> deep_link_in_args(const std::vector<std::string>& args,
                                             const std::vector<std::string>& schemes);

}  // namespace corvane
