#pragma once
// Writes JSON text, compact or pretty (two-space indent, ": " after keys, no line break at the end).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::json {

enum class Layout { Compact, Pretty };

class Writer {
 public:
  explicit Writer(Layout layout = Layout::Compact) : pretty_(layout == Layout::Pretty) {}

  void null() { out_ += "null"; }
  void boolean(bool value) { out_ += value ? "true" : "false"; }
  void u64(std::uint64_t value);
  void i64(std::int64_t value);
  // Shortest form that reads back the same; integral values with ".0"; NaN and infinities as null.
  void f64(double value);
  void string(std::string_view text);
  // Free JSON: objects with their keys in byte order.
  void value(const nlohmann::json& value);

  void begin_object();
  void key(std::string_view key);  // before each member's value
  void end_object();
  void begin_array();
  void element();  // before each element
  void end_array();

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

  // Hands the text written so far to `sink` whenever it reaches `piece_size` bytes (checked before each key and
  // element), so a large value is written through one small buffer; flush() hands over the rest.
  void set_sink(std::function<void(std::string_view)> sink, std::size_t piece_size);
  void flush();

 private:
  void next_item();
  void close(char bracket);

  std::string out_;
  bool pretty_;
  std::vector<bool> has_items_;
  std::function<void(std::string_view)> sink_;
  std::size_t piece_size_ = 0;
};

// Writes a text value between quotes with the JSON escapes.
void append_escaped(std::string& out, std::string_view text);

// Free JSON as text.
std::string write_value(const nlohmann::json& value, Layout layout = Layout::Compact);

}  // namespace corvane::json
