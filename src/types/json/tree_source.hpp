#pragma once
// Reads a parsed value (Content); errors have no place.

#include <vector>

#include "types/json/source.hpp"

namespace corvane::json {

class TreeSource final : public Source {
 public:
  // Extra array values: "expected fewer elements in array" for a parsed value, or
  // "expected N elements in sequence" for the buffered members of a tagged family.
  enum class Mode { Value, Buffered };

  TreeSource(const Content& root, Mode mode);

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
  struct Frame {
    const Content* container;
    std::size_t next;
  };
  const Content* current_;
  Mode mode_;
  std::vector<Frame> frames_;
};

// Describes a parsed value for type messages ("null", "integer `5`", "sequence", ...).
std::string describe_content(const Content& value);

}  // namespace corvane::json
