/*
 * Judges a link by its host alone, whatever its scheme; one that fails to parse or has no host is
 * other.
 */
#include "app/deep_link.hpp"

namespace corvane {

DeepLinkKind classify_deep_link(std::string_view link) {
  auto url = parse_link_url(link);
  if (!url || !url->host || url->host->empty()) return DeepLinkKind::other;
  std::string host = *url->host;
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return host == "login" ? DeepLinkKind::sign_in_page : DeepLinkKind::other;
}

}  // namespace corvane
