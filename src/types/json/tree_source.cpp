/*
 * Walks an already parsed Content tree through the Source interface, so values can be read from it
 * without any JSON text. current_ points at the value in hand, and frames_ holds one entry per
 * open container with the index of its next child. Entering pushes a frame, more() or next_key()
 * moves current_ onto a child, the take calls read that child, and leaving pops the frame. Callers
 * must peek() first, because the take calls don't check the kind.
 */
#include "types/json/tree_source.hpp"

namespace corvane::json {

namespace {

// Expects a numeric kind: whatever isn't U64 or I64 falls to the default and is read from f64.
Number number_of(const Content& value) {
  Number n;
  switch (value.kind) {
    case Content::Kind::U64:
      n.type = Number::Type::U64;
      n.u64 = value.u64;
      break;
    case Content::Kind::I64:
      n.type = Number::Type::I64;
      n.i64 = value.i64;
      break;
    default:
      n.type = Number::Type::F64;
      n.f64 = value.f64;
      break;
  }
  return n;
}

}  // namespace

std::string describe_content(const Content& value) {
  switch (value.kind) {
    case Content::Kind::Null:
      return "null";
    case Content::Kind::Bool:
      return value.boolean ? "boolean `true`" : "boolean `false`";
    case Content::Kind::U64:
    case Content::Kind::I64:
    case Content::Kind::F64:
      return describe_number(number_of(value));
    case Content::Kind::String:
      return describe_string(value.text);
    case Content::Kind::Array:
      return "sequence";
    case Content::Kind::Object:
      return "map";
  }
  return "null";
}

// Keeps only the address of root, so the tree must outlive this source and stay unchanged while it
// is read.
TreeSource::TreeSource(const Content& root, Mode mode) : current_(&root), mode_(mode) {}

Outcome<Kind> TreeSource::peek() {
  switch (current_->kind) {
    case Content::Kind::Null:
      return Kind::Null;
    case Content::Kind::Bool:
      return Kind::Bool;
    case Content::Kind::U64:
    case Content::Kind::I64:
    case Content::Kind::F64:
      return Kind::Number;
    case Content::Kind::String:
      return Kind::String;
    case Content::Kind::Array:
      return Kind::Array;
    case Content::Kind::Object:
      return Kind::Object;
  }
  return Kind::Null;
}

Outcome<void> TreeSource::take_null() { return {}; }
Outcome<bool> TreeSource::take_bool() { return current_->boolean; }
Outcome<Number> TreeSource::take_number() { return number_of(*current_); }
Outcome<std::string> TreeSource::take_string() { return current_->text; }

ReadError TreeSource::mismatch(std::string_view expected) {
  return ReadError{
      "invalid type: " + describe_content(*current_) + ", expected " + std::string(expected), 0, 0, false, {}};
}

Outcome<void> TreeSource::enter_array() {
  frames_.push_back(Frame{current_, 0});
  return {};
}

Outcome<bool> TreeSource::more() {
  Frame& frame = frames_.back();
  if (frame.next >= frame.container->items.size()) return false;
  current_ = &frame.container->items[frame.next++];
  return true;
}

Outcome<void> TreeSource::leave_array() {
  Frame frame = frames_.back();
  frames_.pop_back();
  std::size_t total = frame.container->items.size();
  // Leftover items are an error. With three items and one read in Buffered mode, the text is
  // "invalid length 3, expected 1 element in sequence".
  if (frame.next >= total) return {};
  if (mode_ == Mode::Value) {
    return read_fail("invalid length " + std::to_string(total) + ", expected fewer elements in array");
  }
  return read_fail("invalid length " + std::to_string(total) + ", expected " + std::to_string(frame.next) +
                   (frame.next == 1 ? " element in sequence" : " elements in sequence"));
}

Outcome<void> TreeSource::enter_object() {
  frames_.push_back(Frame{current_, 0});
  return {};
}

Outcome<std::optional<std::string>> TreeSource::next_key() {
  Frame& frame = frames_.back();
  // An empty optional marks the end of the object; a key that is itself empty still comes back as
  // a value.
  if (frame.next >= frame.container->members.size()) return std::optional<std::string>();
  const auto& member = frame.container->members[frame.next++];
  current_ = &member.second;
  return std::optional<std::string>(member.first);
}

Outcome<void> TreeSource::colon() { return {}; }

Outcome<void> TreeSource::leave_object() {
  // Unread members are no error here, unlike leftover array items.
  frames_.pop_back();
  return {};
}

// Nothing to consume: the next more() or next_key() picks its child from the frame, not from
// current_.
Outcome<void> TreeSource::skip() { return {}; }
Outcome<nlohmann::json> TreeSource::take_json() { return json_from_content(*current_); }
Outcome<Content> TreeSource::take_content() { return *current_; }

ReadError TreeSource::error(std::string message) { return ReadError{std::move(message), 0, 0, false, {}}; }
ReadError TreeSource::place(ReadError error) { return error; }

}  // namespace corvane::json
