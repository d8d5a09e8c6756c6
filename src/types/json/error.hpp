#pragma once
// A reading failure: the message and, for reads from text, the place where it was found.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace corvane::json {

struct ReadError {
  std::string message;
  std::size_t line = 0;    // 0: no place (read from a parsed value)
  std::size_t column = 0;  // bytes into the line
  bool syntax = false;     // malformed JSON, as against a well-formed value that breaks a record's rules
  std::string path;        // where in the value it failed, e.g. steps[0].label; empty at the top

  // The message followed by " at line L column C" when the error has a place.
  std::string text() const;
  // Adds an enclosing member key or list index in front of the path.
  void under_key(std::string_view key);
  void under_index(std::size_t index);
};

template <class T>
using Outcome = std::expected<T, ReadError>;

// An unplaced error with the given message.
inline std::unexpected<ReadError> read_fail(std::string message) {
  return std::unexpected<ReadError>(ReadError{std::move(message), 0, 0, false, {}});
}

}  // namespace corvane::json
