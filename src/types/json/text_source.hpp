#pragma once
// Reads JSON text byte by byte; every error carries its line and column.

#include <cstddef>
#include <string_view>
#include <vector>

#include "types/json/source.hpp"

namespace corvane::json {

// Arrays and objects nested this deep are refused.
inline constexpr int kRecursionLimit = 128;

class TextSource final : public Source {
 public:
  explicit TextSource(std::string_view text);

  // After the top value: only white space may follow, else "trailing characters".
  Outcome<void> finish();

  Outcome<Kind> peek() override;
  Outcome<void> take_null() override;
  Outcome<bool> take_bool() override;
  Outcome<Number> take_number() override;
  Outcome<std::string> take_string() override;
  ReadError mismatch(std::string_view expected) override;

  Outcome<void> enter_array() override;
  Outcome<bool> more() override;
  Outcome<void> leave_array() override;

  Outcome<void> enter_object() override;
  Outcome<std::optional<std::string>> next_key() override;
  Outcome<void> colon() override;
  Outcome<void> leave_object() override;

  Outcome<void> skip() override;
  Outcome<nlohmann::json> take_json() override;
  Outcome<Content> take_content() override;

  ReadError error(std::string message) override;
  ReadError place(ReadError error) override;

 private:
  int skip_space();  // next byte after white space, or -1 at the end
  ReadError error_at(std::string message, std::size_t index) const;
  ReadError peek_error(std::string message) const;
  ReadError syntax_error(std::string message) const;
  Outcome<void> parse_ident(std::string_view rest);
  Outcome<void> parse_string(std::string& out);
  Outcome<void> skip_string();  // as parse_string, without building the text
  Outcome<void> parse_escape(std::string& out);
  Outcome<unsigned> parse_hex4();
  Outcome<Number> parse_number();
  Outcome<void> skip_any();
  Outcome<nlohmann::json> json_any();
  Outcome<Content> content_any();
  Outcome<void> enter();  // past the opening bracket, one level deeper
  void leave();

  const unsigned char* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  int depth_left_ = kRecursionLimit;
  std::vector<bool> first_;  // per open array/object: no element or member read yet
};

}  // namespace corvane::json
