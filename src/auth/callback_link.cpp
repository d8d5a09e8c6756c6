/*
 * Gets the sign-in token out of a callback link. The link is cleaned, checked as an absolute URL
 * and cut down to its query, whose form pairs are then searched by name. The error that quotes the
 * link passes it through redact_link_token, which scans the raw text because it must also work on
 * links that do not parse.
 */
#include "auth/callback_link.hpp"

#include "base/percent_text.hpp"
#include "base/text.hpp"
#include "platform/text_decode.hpp"
#include "platform/url_host.hpp"

namespace corvane {
namespace {

// The URL text as the parser sees it: outer C0 controls and spaces gone, tabs and line breaks removed.
std::string clean_url_text(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string out;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_form_query(std::string_view query) {
  auto pairs = form_pairs(query);
  for (auto& [name, value] : pairs) {
    name = utf8_lossy(name);
    value = utf8_lossy(value);
  }
  return pairs;
}

std::optional<std::string> link_query(std::string_view link, bool& absolute) {
  const std::string text = clean_url_text(link);
  absolute = platform::parse_url(text).has_value();
  if (!absolute) return std::nullopt;
  auto mark = text.find_first_of("?#");
  if (mark == std::string::npos || text[mark] == '#') return std::nullopt;
  auto fragment = text.find('#', mark);
  return text.substr(mark + 1, fragment == std::string::npos ? std::string::npos : fragment - mark - 1);
}

Result<std::string> login_callback_token(std::string_view link) {
  bool absolute = false;
  auto query = link_query(link, absolute);
  if (!absolute) return fail("Đường dẫn callback đăng nhập không hợp lệ: " + redact_link_token(link));
  if (!query) return fail(kMissingTokenError);
  for (auto& [name, value] : parse_form_query(*query)) {
    if (name == "token") return std::move(value);
  }
  return fail(kMissingTokenError);
}

std::string redact_link_token(std::string_view link) {
  std::string out;
  std::size_t i = 0;
  while (i < link.size()) {
    // A "token=" that starts the text or follows "?", "&" or "#".
    bool at_pair = i == 0 || link[i - 1] == '?' || link[i - 1] == '&' || link[i - 1] == '#';
    if (at_pair && link.substr(i).starts_with("token=")) {
      out += "token=[redacted]";
      // 6 is the length of "token=". The "&" or "#" that ends the value is left for the next
      // round, which copies it, so a pair after it is still recognised.
      i += 6;
      while (i < link.size() && link[i] != '&' && link[i] != '#') ++i;
      continue;
    }
    out.push_back(link[i]);
    ++i;
  }
  return out;
}

}  // namespace corvane
