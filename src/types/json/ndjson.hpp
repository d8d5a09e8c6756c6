#pragma once
// Line-delimited JSON streams: bytes are split at each line feed and every complete line is handed on whole,
// so a multi-byte character or a JSON value is never cut by a chunk boundary; the last line is read even
// without a final line feed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::json {

class LineSplitter {
 public:
  // Feeds one chunk of the stream; calls on_line(std::string_view) for each line it completes (line feed removed).
  template <class OnLine>
  void feed(std::string_view chunk, OnLine&& on_line) {
    std::size_t start = 0;
    for (;;) {
      std::size_t lf = chunk.find('\n', start);
      if (lf == std::string_view::npos) break;
      if (pending_.empty()) {
        on_line(chunk.substr(start, lf - start));
      } else {
        pending_.append(chunk.data() + start, lf - start);
        std::string line = std::move(pending_);
        pending_.clear();
        on_line(std::string_view(line));
      }
      start = lf + 1;
    }
    pending_.append(chunk.data() + start, chunk.size() - start);
  }

  // At the end of the stream: the bytes after the last line feed, when there are any.
  std::optional<std::string> finish();

  // Bytes held back waiting for their line feed.
  std::size_t pending_size() const { return pending_.size(); }

 private:
  std::string pending_;
};

// Every line of a whole body, the last one also without a final line feed.
std::vector<std::string> split_lines(std::string_view body);

}  // namespace corvane::json
