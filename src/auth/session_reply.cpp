/*
 * Extracts the session text from a reply's cookie header, checking its bytes before cutting it.
 */
#include "auth/session_reply.hpp"

#include "base/text.hpp"

namespace corvane {

bool is_visible_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

std::optional<std::string> first_semicolon_segment(std::string_view text) {
  // Without a semicolon, find gives npos and substr keeps everything; "sid=abc; Path=/" gives
  // "sid=abc".
  std::string_view segment = trim_text(text.substr(0, text.find(';')));
  if (segment.empty()) return std::nullopt;
  return std::string(segment);
}

std::optional<std::string> session_from_reply(const platform::HttpResponse& reply) {
  auto cookie = reply.header("set-cookie");
  if (!cookie || !is_visible_ascii(*cookie)) return std::nullopt;
  return first_semicolon_segment(*cookie);
}

}  // namespace corvane
