#pragma once
// The run-stream line rule: bytes cut at each line feed (a character split between pieces arrives whole), each line
// decoded as UTF-8 with invalid sequences replaced, trimmed, empty and unparsable lines skipped. A last line
// without a line feed is still read. A line is kept only up to a fixed number of bytes.

#include <algorithm>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Pure. The event of one line, or none for an empty or unparsable line.
std::optional<nlohmann::json> decode_event_line(std::string_view line);

// How feeding a piece ended.
enum class LineFeed { more, stopped, over_limit };

// Lines of a stream, each at most `limit` bytes (line feed not counted): a longer one ends the reading without
// being kept past the limit.
class JsonLineEvents {
 public:
  explicit JsonLineEvents(std::size_t limit = static_cast<std::size_t>(-1)) : limit_(limit) {}

  // Calls `on_line(std::string_view)` for each line `piece` completes, in order, while it answers true.
  template <class F>
  LineFeed feed_lines(std::string_view piece, F&& on_line) {
    if (over_) return LineFeed::over_limit;
    std::size_t start = 0;
    for (;;) {
      const std::size_t lf = piece.find('\n', start);
      const std::size_t end = lf == std::string_view::npos ? piece.size() : lf;
      if (pending_.size() + (end - start) > limit_) {
        over_ = true;
        drop_pending();
        return LineFeed::over_limit;
      }
      if (lf == std::string_view::npos) break;
      bool go_on = true;
      if (pending_.empty()) {
        go_on = on_line(piece.substr(start, lf - start));
      } else {
        pending_.append(piece.data() + start, lf - start);
        go_on = on_line(std::string_view(pending_));
        // A long line's memory goes with it; a short one's is kept for the next.
        if (pending_.capacity() > kKeptCapacity) {
          drop_pending();
        } else {
          pending_.clear();
        }
      }
      if (!go_on) return LineFeed::stopped;
      start = lf + 1;
    }
    const std::size_t rest = piece.size() - start;
    if (rest) {
      if (pending_.capacity() < pending_.size() + rest) grow(capacity_for(rest));
      pending_.append(piece.data() + start, rest);
    }
    return LineFeed::more;
  }

  // The unfinished line's memory once `extra` more bytes of it were kept: it grows by halves, never past the limit.
  std::size_t capacity_for(std::size_t extra) const {
    const std::size_t needed = pending_.size() + extra;
    if (needed <= pending_.capacity()) return pending_.capacity();
    return std::max(needed, std::min(limit_, pending_.capacity() + pending_.capacity() / 2));
  }

  // As feed_lines, with each line decoded: `on_event(const nlohmann::json&)` for each event.
  template <class F>
  LineFeed feed(std::string_view piece, F&& on_event) {
    return feed_lines(piece, [&](std::string_view line) {
      auto event = decode_event_line(line);
      return !event || on_event(*event);
    });
  }

  // At the end of the stream: the last line when it had no line feed; false when on_line answered false.
  template <class F>
  bool finish_lines(F&& on_line) {
    if (over_ || pending_.empty()) return true;
    const std::string last = std::move(pending_);
    drop_pending();
    return on_line(std::string_view(last));
  }

  template <class F>
  bool finish(F&& on_event) {
    return finish_lines([&](std::string_view line) {
      auto event = decode_event_line(line);
      return !event || on_event(*event);
    });
  }

  std::size_t pending_bytes() const { return pending_.size(); }
  // The memory the unfinished line holds.
  std::size_t pending_capacity() const { return pending_.capacity(); }

 private:
  // To exactly `capacity` (reserve may give twice the old one).
  void grow(std::size_t capacity) {
    std::string grown;
    grown.reserve(capacity);
    grown.append(pending_);
    pending_.swap(grown);
  }
  void drop_pending() {
    pending_.clear();
    pending_.shrink_to_fit();
  }

  static constexpr std::size_t kKeptCapacity = 64 * 1024;

  std::size_t limit_;
  std::string pending_;
  bool over_ = false;
};

}  // namespace corvane
