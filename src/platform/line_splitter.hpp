#pragma once
// Splits a byte stream into lines at line feeds, across chunk borders, for line-delimited JSON replies.

#include <string>
#include <string_view>

namespace corvane::platform {

// Bytes are kept until their line is complete, so a character split between chunks arrives whole. A line is
// handed over without its line feed and without a carriage return before it.
class LineSplitter {
 public:
  // Calls `on_line(std::string_view)` for every line that `chunk` completes.
  template <class F>
  void feed(std::string_view chunk, F&& on_line) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      if (chunk[i] != '\n') continue;
      if (pending_.empty()) {
        emit(chunk.substr(start, i - start), on_line);
      } else {
        pending_.append(chunk.substr(start, i - start));
        emit(std::string_view(pending_), on_line);
        pending_.clear();
      }
      start = i + 1;
    }
    pending_.append(chunk.substr(start));
  }

  // At the end of the stream: hands over a last line that had no line feed, when there is one.
  template <class F>
  void finish(F&& on_line) {
    if (pending_.empty()) return;
    std::string last = std::move(pending_);
    pending_.clear();
    emit(std::string_view(last), on_line);
  }

  std::size_t pending_bytes() const { return pending_.size(); }

 private:
  template <class F>
  static void emit(std::string_view line, F& on_line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    on_line(line);
  }

  std::string pending_;
};

}  // namespace corvane::platform
