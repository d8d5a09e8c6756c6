#pragma once
// Writes JSON text, compact or pretty (two-space indent, ": " after keys, no line break at the end).

#include <cstdint>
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

 private:
  void next_item();
  void close(char bracket);

  std::string out_;
  bool pretty_;
  std::vector<bool> has_items_;
};

// Writes a text value between quotes with the JSON escapes.
void append_escaped(std::string& out, std::string_view text);

// Free JSON as text.
std::string write_value(const nlohmann::json& value, Layout layout = Layout::Compact);

}  // namespace corvane::json
