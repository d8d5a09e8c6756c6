/*
 * Hands over a stream's unterminated tail, and splits a whole body by running it through one
 * LineSplitter.
 */
#include "types/json/ndjson.hpp"

namespace corvane::json {

std::optional<std::string> LineSplitter::finish() {
  if (pending_.empty()) return std::nullopt;
  std::string rest = std::move(pending_);
  // A moved-from string has unspecified contents, so this makes the splitter truly empty.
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

}  // namespace corvane::json
