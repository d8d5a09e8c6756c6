/*
 * Builds JSON text in out_ while has_items_ keeps one flag per open container, telling whether a
 * comma is due and, by its size, how deep to indent. key() and element() go through next_item()
 * for that punctuation, so one of them must come before each value inside a container, and every
 * begin needs its matching end. With a sink set, next_item() also hands over the text gathered so
 * far, and a final flush() is needed for the tail.
 */
#include "types/json/writer.hpp"

#include <charconv>
#include <cmath>

#include "types/json/source.hpp"

namespace corvane::json {

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Ordinary characters only extend the pending run, which is copied in one append when an
    // escape or the end comes. Bytes from 0x80 up pass unchanged, since c is unsigned.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + start, i - start);
    start = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.data() + start, text.size() - start);
  out.push_back('"');
}

void Writer::u64(std::uint64_t value) {
  // The longest 64-bit value takes 20 characters, so 24 can't run out and r.ec needs no check.
  char buffer[24];
  auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, r.ptr);
}

void Writer::i64(std::int64_t value) {
  char buffer[24];
  auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, r.ptr);
}

void Writer::f64(double value) {
  if (!std::isfinite(value)) {
    null();
    return;
  }
  out_ += format_double(value);
}

void Writer::string(std::string_view text) { append_escaped(out_, text); }

void Writer::set_sink(std::function<void(std::string_view)> sink, std::size_t piece_size) {
  sink_ = std::move(sink);
  piece_size_ = piece_size;
  out_.reserve(piece_size);
}

void Writer::flush() {
  if (!sink_ || out_.empty()) return;
  sink_(out_);
  out_.clear();
}

void Writer::next_item() {
  // Flushing here happens only between items, so a piece can exceed piece_size_ when one string is
  // long.
  if (sink_ && out_.size() >= piece_size_) flush();
  if (has_items_.empty()) return;
  if (has_items_.back()) out_.push_back(',');
  has_items_.back() = true;
  if (pretty_) {
    out_.push_back('\n');
    out_.append(has_items_.size() * 2, ' ');
  }
}

void Writer::close(char bracket) {
  // Read before the pop, after which the size gives the parent's depth for the bracket's indent.
  // An empty container skips the line break and stays [] or {}.
  bool had_items = has_items_.back();
  has_items_.pop_back();
  if (pretty_ && had_items) {
    out_.push_back('\n');
    out_.append(has_items_.size() * 2, ' ');
  }
  out_.push_back(bracket);
}

void Writer::begin_object() {
  out_.push_back('{');
  has_items_.push_back(false);
}

void Writer::key(std::string_view key) {
  next_item();
  append_escaped(out_, key);
  out_ += pretty_ ? ": " : ":";
}

void Writer::end_object() { close('}'); }

void Writer::begin_array() {
  out_.push_back('[');
  has_items_.push_back(false);
}

void Writer::element() { next_item(); }

void Writer::end_array() { close(']'); }

void Writer::value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      null();
      break;
    case nlohmann::json::value_t::boolean:
      boolean(value.get<bool>());
      break;
    case nlohmann::json::value_t::number_integer:
      i64(value.get<std::int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      u64(value.get<std::uint64_t>());
      break;
    case nlohmann::json::value_t::number_float:
      f64(value.get<double>());
      break;
    case nlohmann::json::value_t::string:
      string(value.get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::binary:
      null();
      break;
    case nlohmann::json::value_t::array:
      begin_array();
      for (const auto& item : value) {
        element();
        this->value(item);
      }
      end_array();
      break;
    case nlohmann::json::value_t::object:
      begin_object();
      for (const auto& [k, member] : value.get_ref<const nlohmann::json::object_t&>()) {
        key(k);
        this->value(member);
      }
      end_object();
      break;
  }
}

std::string write_value(const nlohmann::json& value, Layout layout) {
  Writer writer(layout);
  writer.value(value);
  return writer.take();
}

}  // namespace corvane::json
