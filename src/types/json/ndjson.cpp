#include "types/json/ndjson.hpp"

namespace corvane::json {

namespace {

// Length of the white-space character that starts `s`, or 0.
std::size_t space_at_start(std::string_view s) {
  if (s.empty()) return 0;
  auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  auto b = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
  if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
  if (c == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF)) {
    return 3;
  }
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
  return 0;
}

// Length of the white-space character that ends `s`, or 0.
std::size_t space_at_end(std::string_view s) {
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    std::string_view tail = s.substr(s.size() - len);
    if (space_at_start(tail) == len) return len;
  }
  return 0;
}

}  // namespace

std::optional<std::string> LineSplitter::finish() {
  if (pending_.empty()) return std::nullopt;
  std::string rest = std::move(pending_);
  pending_.clear();
  return rest;
}

std::vector<std::string> split_lines(std::string_view body) {
  std::vector<std::string> lines;
  LineSplitter splitter;
  splitter.feed(body, [&](std::string_view line) { lines.emplace_back(line); });
  if (auto rest = splitter.finish()) lines.push_back(std::move(*rest));
  return lines;
}

std::string_view trim_line(std::string_view line) {
  while (std::size_t n = space_at_start(line)) line.remove_prefix(n);
  while (std::size_t n = space_at_end(line)) line.remove_suffix(n);
  return line;
}

}  // namespace corvane::json
