/*
 * Splits a URL into scheme, host and serialized text, and uses the scheme to recognise a deep link
 * among the program's arguments. Only the scheme is validated and lower-cased; what follows the
 * colon is carried over unchanged.
 */
#include "shell/link_url.hpp"

#include <algorithm>
#include <cctype>

namespace corvane {

std::optional<LinkUrl> parse_link_url(std::string_view text) {
  // Leading and trailing C0 controls and spaces are not part of a URL.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  LinkUrl url;
  for (std::size_t i = 0; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
    url.scheme.push_back(static_cast<char>(std::tolower(c)));
  }
  std::string_view rest = text.substr(colon + 1);
  if (rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (!authority.starts_with("[")) {
      if (auto port = authority.rfind(':'); port != std::string_view::npos) authority = authority.substr(0, port);
    }
    url.host = std::string(authority);
  }
  url.serialized = url.scheme + ":" + std::string(rest);
  return url;
}

std::optional<std::string> deep_link_in_args(const std::vector<std::string>& args,
                                             const std::vector<std::string>& schemes) {
  // Only the program name plus exactly one argument counts as a link launch; longer command lines
  // are left alone.
  if (args.size() != 2) return std::nullopt;
  auto url = parse_link_url(args[1]);
  // The parsed scheme is lower-case, so `schemes` must be too for a match.
  if (!url || std::find(schemes.begin(), schemes.end(), url->scheme) == schemes.end()) return std::nullopt;
  return args[1];
}

}  // namespace corvane
