/*
 * Reads JSON directly from the caller's bytes with one cursor, pos_, that only moves forward.
 * peek() skips white space and classifies the next value by its first byte; the take and enter
 * functions then step over that byte without checking it, so they must follow a matching peek().
 * Each open array or object has a flag in first_, which tells more() and next_key() whether a
 * comma is due, and leave() drops it again. Errors store no running position: line and column are
 * counted from the start of the text when one is made.
 */
#include "types/json/text_source.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "base/text.hpp"
#include "types/json/utf8.hpp"

namespace corvane::json {

namespace {

// Takes an int so that the -1 from skip_space() can be passed in and is simply no digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decimal magnitude of a number text that the conversion found out of range: above zero means too large.
long magnitude(std::string_view text) {
  // Gives the power of ten of the first nonzero digit, which is enough to tell a huge number from
  // a tiny one. "123.4e5" has three integer digits, so 2 + 5 = 7; "0.004e-400" has two zeros after
  // the point, so -3 - 400 = -403.
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  long int_digits = 0;
  bool seen_nonzero = false;
  long leading_fraction_zeros = 0;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    if (text[i] != '0') seen_nonzero = true;
    if (seen_nonzero) ++int_digits;
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && is_digit(text[i]); ++i) {
      if (!seen_nonzero && int_digits == 0) {
        if (text[i] == '0') {
          ++leading_fraction_zeros;
        } else {
          seen_nonzero = true;
        }
      }
    }
  }
  long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Capped at every step, so an exponent of any length cannot overflow the long.
    for (; i < text.size() && is_digit(text[i]); ++i) exponent = std::min(exponent * 10 + (text[i] - '0'), 100000L);
    if (negative) exponent = -exponent;
  }
  long base = int_digits > 0 ? int_digits - 1 : -(leading_fraction_zeros + 1);
  return base + exponent;
}

}  // namespace

// Keeps a pointer and no copy: the text must outlive this source.
TextSource::TextSource(std::string_view text)
    : data_(reinterpret_cast<const unsigned char*>(text.data())), size_(text.size()) {}

ReadError TextSource::error_at(std::string message, std::size_t index) const {
  std::size_t line = 1;
  std::size_t column = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (data_[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return ReadError{std::move(message), line, column, true, {}};
}

// For a byte that was looked at but not taken: the extra one makes the column point at that byte.
// In "[1 2]" the 2 has index 3 and is reported at column 4. At the end of the text there is no
// such byte, hence the limit to size_.
ReadError TextSource::peek_error(std::string message) const {
  return error_at(std::move(message), std::min(size_, pos_ + 1));
}

// Clears the syntax flag that error_at sets, since the text itself was well formed up to here.
ReadError TextSource::error(std::string message) {
  ReadError e = error_at(std::move(message), pos_);
  e.syntax = false;
  return e;
}

// For a byte already taken: pos_ is then one past it, which gives the same column as peek_error
// gives for a byte not yet taken.
ReadError TextSource::syntax_error(std::string message) const { return error_at(std::move(message), pos_); }

ReadError TextSource::place(ReadError error) {
  if (error.line != 0) return error;
  ReadError placed = error_at(std::move(error.message), pos_);
  placed.syntax = error.syntax;
  placed.path = std::move(error.path);
  return placed;
}

// Leaves the returned byte untaken, so calling this again at the same spot is harmless.
int TextSource::skip_space() {
  while (pos_ < size_) {
    unsigned char c = data_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
    ++pos_;
  }
  return -1;
}

Outcome<void> TextSource::finish() {
  if (skip_space() >= 0) return std::unexpected(peek_error("trailing characters"));
  return {};
}

// Judges by the first byte alone: "nope" is Null here and fails only in take_null(). On success
// pos_ stands on that byte, so parse_number() can be called with no further skipping.
Outcome<Kind> TextSource::peek() {
  int c = skip_space();
  switch (c) {
    case -1:
      return std::unexpected(peek_error("EOF while parsing a value"));
    case 'n':
      return Kind::Null;
    case 't':
    case 'f':
      return Kind::Bool;
    case '"':
      return Kind::String;
    case '[':
      return Kind::Array;
    case '{':
      return Kind::Object;
    default:
      if (c == '-' || is_digit(c)) return Kind::Number;
      return std::unexpected(peek_error("expected value"));
  }
}

// Each byte is taken before it is compared, so the error lands on the wrong byte: "nulx" fails at
// column 4. What follows the word is not looked at here; in "nullx" the x is left to the next
// call.
Outcome<void> TextSource::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= size_) return std::unexpected(syntax_error("EOF while parsing a value"));
    if (data_[pos_++] != static_cast<unsigned char>(expected)) return std::unexpected(syntax_error("expected ident"));
  }
  return {};
}

Outcome<void> TextSource::take_null() {
  skip_space();
  ++pos_;
  return parse_ident("ull");
}

Outcome<bool> TextSource::take_bool() {
  skip_space();
  bool value = data_[pos_++] == 't';
  if (auto r = parse_ident(value ? "rue" : "alse"); !r) return std::unexpected(std::move(r.error()));
  return value;
}

Outcome<Number> TextSource::take_number() {
  skip_space();
  return parse_number();
}

// Checks the JSON grammar by hand while summing up an integer; text with a fraction, an exponent
// or too many digits is converted again as a double from its whole span. pos_ must stand on an
// existing byte, since the first one is read without a bounds check.
Outcome<Number> TextSource::parse_number() {
  std::size_t start = pos_;
  bool negative = false;
  if (data_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= size_) return std::unexpected(syntax_error("EOF while parsing a value"));
  unsigned char first = data_[pos_++];
  std::uint64_t significand = 0;
  bool overflow = false;
  if (first == '0') {
    // JSON allows no leading zeros: "012" fails at the 1.
    if (pos_ < size_ && is_digit(data_[pos_])) return std::unexpected(peek_error("invalid number"));
  } else if (first >= '1' && first <= '9') {
    significand = first - '0';
    while (pos_ < size_ && is_digit(data_[pos_])) {
      unsigned digit = data_[pos_] - '0';
      if (!overflow) {
        // Tests before multiplying, so nothing wraps. With 1844674407370955161 read so far, a 5
        // still fits and gives UINT64_MAX, while for a 6 the limit drops to 1844674407370955160
        // and overflow is set.
        if (significand > (UINT64_MAX - digit) / 10) {
          overflow = true;
        } else {
          significand = significand * 10 + digit;
        }
      }
      // Digits are still taken after an overflow, because the double conversion needs the full
      // span.
      ++pos_;
    }
  } else {
    return std::unexpected(syntax_error("invalid number"));
  }
  // An integer beyond 64 bits is not an error; it becomes a double and may lose digits.
  bool is_float = overflow;
  if (pos_ < size_ && data_[pos_] == '.') {
    is_float = true;
    ++pos_;
    bool digits = false;
    while (pos_ < size_ && is_digit(data_[pos_])) {
      ++pos_;
      digits = true;
    }
    // At least one digit must follow the point, so "1." fails as an early end and "1.x" at the x.
    if (!digits) {
      if (pos_ < size_) return std::unexpected(peek_error("invalid number"));
      return std::unexpected(peek_error("EOF while parsing a value"));
    }
  }
  if (pos_ < size_ && (data_[pos_] == 'e' || data_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < size_ && (data_[pos_] == '+' || data_[pos_] == '-')) ++pos_;
    if (pos_ >= size_) return std::unexpected(syntax_error("EOF while parsing a value"));
    if (!is_digit(data_[pos_++])) return std::unexpected(syntax_error("invalid number"));
    while (pos_ < size_ && is_digit(data_[pos_])) ++pos_;
  }
  Number number;
  if (!is_float) {
    if (!negative) {
      number.type = Number::Type::U64;
      number.u64 = significand;
      return number;
    }
    if (significand == 0) {  // "-0" has neither fraction nor exponent: the integer 0
      number.type = Number::Type::U64;
      return number;
    }
    // The limit is 2^63 itself, as -9223372036854775808 fits an int64. Subtracting from 0 in
    // unsigned arithmetic wraps to the right bit pattern without negating a signed value. A larger
    // magnitude falls through to the double.
    if (significand <= (std::uint64_t{1} << 63)) {
      number.type = Number::Type::I64;
      number.i64 = static_cast<std::int64_t>(0 - significand);
      return number;
    }
  }
  number.type = Number::Type::F64;
  const char* begin = reinterpret_cast<const char*>(data_ + start);
  const char* end = reinterpret_cast<const char*>(data_ + pos_);
  auto [ptr, ec] = std::from_chars(begin, end, number.f64);
  if (ec == std::errc::result_out_of_range) {
    // from_chars reports too large and too small alike and leaves f64 untouched. "1e400" has
    // magnitude 400 and is refused; "1e-400" has -400 and becomes a zero that keeps its sign.
    if (magnitude(std::string_view(begin, end - begin)) > 0)
      return std::unexpected(syntax_error("number out of range"));
    number.f64 = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || ptr != end) {
    return std::unexpected(syntax_error("invalid number"));
  }
  return number;
}

// Takes four bytes even if one is no hex digit, so the error stands behind the whole group. With
// fewer than four left, the cursor jumps to the end and the error is placed there.
Outcome<unsigned> TextSource::parse_hex4() {
  if (size_ - pos_ < 4) {
    pos_ = size_;
    return std::unexpected(syntax_error("EOF while parsing a string"));
  }
  unsigned value = 0;
  bool ok = true;
  for (int i = 0; i < 4; ++i) {
    int h = hex_value(data_[pos_ + i]);
    if (h < 0) ok = false;
    value = value * 16 + static_cast<unsigned>(std::max(h, 0));
  }
  pos_ += 4;
  if (!ok) return std::unexpected(syntax_error("invalid escape"));
  return value;
}

// Starts behind the backslash and appends the decoded character to `out`.
Outcome<void> TextSource::parse_escape(std::string& out) {
  if (pos_ >= size_) return std::unexpected(syntax_error("EOF while parsing a string"));
  unsigned char c = data_[pos_++];
  switch (c) {
    case '"':
      out.push_back('"');
      return {};
    case '\\':
      out.push_back('\\');
      return {};
    case '/':
      out.push_back('/');
      return {};
    case 'b':
      out.push_back('\b');
      return {};
    case 'f':
      out.push_back('\f');
      return {};
    case 'n':
      out.push_back('\n');
      return {};
    case 'r':
      out.push_back('\r');
      return {};
    case 't':
      out.push_back('\t');
      return {};
    case 'u':
      break;
    default:
      return std::unexpected(syntax_error("invalid escape"));
  }
  auto first = parse_hex4();
  if (!first) return std::unexpected(std::move(first.error()));
  unsigned code = *first;
  // A low half may only follow a high half, so it is refused in first position.
  if (code >= 0xDC00 && code <= 0xDFFF) return std::unexpected(syntax_error("lone leading surrogate in hex escape"));
  if (code >= 0xD800 && code <= 0xDBFF) {
    for (char expected : {'\\', 'u'}) {
      if (pos_ >= size_) return std::unexpected(syntax_error("EOF while parsing a string"));
      if (data_[pos_++] != static_cast<unsigned char>(expected)) {
        return std::unexpected(syntax_error("unexpected end of hex escape"));
      }
    }
    auto second = parse_hex4();
    if (!second) return std::unexpected(std::move(second.error()));
    if (*second < 0xDC00 || *second > 0xDFFF)
      return std::unexpected(syntax_error("lone leading surrogate in hex escape"));
    // Joins both halves, ten bits each: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600.
    code = 0x10000 + ((code - 0xD800) << 10) + (*second - 0xDC00);
  }
  append_utf8(out, code);
  return {};
}

// Starts behind the opening quote and copies whole runs between escapes instead of single bytes.
// `out` should come in empty, since the UTF-8 check at the end covers all of it.
Outcome<void> TextSource::parse_string(std::string& out) {
  std::size_t start = pos_;
  bool plain = true;  // nothing but ASCII so far: no UTF-8 check needed
  for (;;) {
    while (pos_ < size_) {
      unsigned char c = data_[pos_];
      if (c == '"' || c == '\\' || c < 0x20) break;
      if (c >= 0x80) plain = false;
      ++pos_;
    }
    if (pos_ >= size_) return std::unexpected(syntax_error("EOF while parsing a string"));
    unsigned char c = data_[pos_];
    if (c == '"') {
      out.append(reinterpret_cast<const char*>(data_ + start), pos_ - start);
      ++pos_;
      if (!plain && !is_valid_utf8(out)) return std::unexpected(syntax_error("invalid unicode code point"));
      return {};
    }
    if (c == '\\') {
      out.append(reinterpret_cast<const char*>(data_ + start), pos_ - start);
      ++pos_;
      if (auto r = parse_escape(out); !r) return r;
      start = pos_;
      continue;
    }
    // Taken first, so that the error's column is that of the control character.
    ++pos_;
    return std::unexpected(syntax_error("control character (\\u0000-\\u001F) found while parsing a string"));
  }
}

Outcome<void> TextSource::skip_string() {
  std::size_t start = pos_;
  bool well_formed = true;  // checked per run between escapes; reported at the closing quote, as parse_string does
  std::string scratch;
  for (;;) {
    bool plain = true;
    while (pos_ < size_) {
      unsigned char c = data_[pos_];
      if (c == '"' || c == '\\' || c < 0x20) break;
      if (c >= 0x80) plain = false;
      ++pos_;
    }
    if (pos_ >= size_) return std::unexpected(syntax_error("EOF while parsing a string"));
    if (!plain && well_formed) {
      // Checking run by run gives the same answer as checking the joined text: an escape yields a
      // complete character, so no multi-byte sequence can continue across it.
      well_formed = is_valid_utf8({reinterpret_cast<const char*>(data_ + start), pos_ - start});
    }
    unsigned char c = data_[pos_];
    if (c == '"') {
      ++pos_;
      if (!well_formed) return std::unexpected(syntax_error("invalid unicode code point"));
      return {};
    }
    if (c == '\\') {
      ++pos_;
      // The decoded bytes are thrown away; parse_escape is called for its checks and to move the
      // cursor.
      scratch.clear();
      if (auto r = parse_escape(scratch); !r) return r;
      start = pos_;
      continue;
    }
    ++pos_;
    return std::unexpected(syntax_error("control character (\\u0000-\\u001F) found while parsing a string"));
  }
}

Outcome<std::string> TextSource::take_string() {
  skip_space();
  ++pos_;
  std::string out;
  if (auto r = parse_string(out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

// A scalar is taken, so the error stands behind it: `true` where a string is wanted is reported at
// column 4. Arrays and objects are named without being entered, and a malformed scalar gives its
// own syntax error instead.
ReadError TextSource::mismatch(std::string_view expected) {
  int c = skip_space();
  std::string found;
  switch (c) {
    case -1:
      return peek_error("EOF while parsing a value");
    case 'n': {
      if (auto r = take_null(); !r) return std::move(r.error());
      found = "null";
      break;
    }
    case 't':
    case 'f': {
      auto r = take_bool();
      if (!r) return std::move(r.error());
      found = *r ? "boolean `true`" : "boolean `false`";
      break;
    }
    case '"': {
      auto r = take_string();
      if (!r) return std::move(r.error());
      found = describe_string(*r);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default: {
      if (c != '-' && !is_digit(c)) return peek_error("expected value");
      auto r = parse_number();
      if (!r) return std::move(r.error());
      found = describe_number(*r);
      break;
    }
  }
  std::string message = "invalid type: ";
  message += found;
  message += ", expected ";
  message += expected;
  return error(std::move(message));
}

Outcome<void> TextSource::enter() {
  skip_space();
  // Counts down from kRecursionLimit and refuses at 0, so 127 open levels pass and the 128th
  // fails. The bracket is not yet taken then, hence peek_error. This also bounds the recursion of
  // the whole-value readers.
  if (--depth_left_ == 0) return std::unexpected(peek_error("recursion limit exceeded"));
  ++pos_;
  first_.push_back(true);
  return {};
}

void TextSource::leave() {
  ++depth_left_;
  first_.pop_back();
}

Outcome<void> TextSource::enter_array() { return enter(); }
Outcome<void> TextSource::enter_object() { return enter(); }

// Takes the comma between elements but leaves the `]` to leave_array(). For [1,2] the first call
// only clears the flag, the second takes the comma and the third sees the bracket.
Outcome<bool> TextSource::more() {
  int c = skip_space();
  if (c == ']') return false;
  if (c == -1) return std::unexpected(peek_error("EOF while parsing a list"));
  if (first_.back()) {
    first_.back() = false;
    return true;
  }
  if (c != ',') return std::unexpected(peek_error("expected `,` or `]`"));
  ++pos_;
  c = skip_space();
  if (c == ']') return std::unexpected(peek_error("trailing comma"));
  if (c == -1) return std::unexpected(peek_error("EOF while parsing a value"));
  return true;
}

// Also catches a reader that stops early: leaving [1,2] after the 1 fails with "trailing
// characters" at the 2, while [1,] gives "trailing comma".
Outcome<void> TextSource::leave_array() {
  int c = skip_space();
  if (c == ']') {
    ++pos_;
    leave();
    return {};
  }
  if (c == ',') {
    ++pos_;
    if (skip_space() == ']') return std::unexpected(peek_error("trailing comma"));
    return std::unexpected(peek_error("trailing characters"));
  }
  if (c == -1) return std::unexpected(peek_error("EOF while parsing a list"));
  return std::unexpected(peek_error("trailing characters"));
}

// An empty result means `}` is next and still untaken, for leave_object(). Keys are decoded like
// any string, so an escaped spelling matches the plain one.
Outcome<std::optional<std::string>> TextSource::next_key() {
  int c = skip_space();
  if (c == '}') return std::optional<std::string>();
  if (c == -1) return std::unexpected(peek_error("EOF while parsing an object"));
  if (first_.back()) {
    first_.back() = false;
  } else if (c != ',') {
    return std::unexpected(peek_error("expected `,` or `}`"));
  } else {
    ++pos_;
    c = skip_space();
  }
  if (c == '"') {
    ++pos_;
    std::string key;
    if (auto r = parse_string(key); !r) return std::unexpected(std::move(r.error()));
    return std::optional<std::string>(std::move(key));
  }
  // Reached only after a comma, because a `}` in first place has already returned above.
  if (c == '}') return std::unexpected(peek_error("trailing comma"));
  if (c == -1) return std::unexpected(peek_error("EOF while parsing a value"));
  return std::unexpected(peek_error("key must be a string"));
}

Outcome<void> TextSource::colon() {
  int c = skip_space();
  if (c == ':') {
    ++pos_;
    return {};
  }
  if (c == -1) return std::unexpected(peek_error("EOF while parsing an object"));
  return std::unexpected(peek_error("expected `:`"));
}

// Meant to follow an empty result from next_key(); with members still unread it fails at the
// comma.
Outcome<void> TextSource::leave_object() {
  int c = skip_space();
  if (c == '}') {
    ++pos_;
    leave();
    return {};
  }
  if (c == ',') return std::unexpected(peek_error("trailing comma"));
  if (c == -1) return std::unexpected(peek_error("EOF while parsing an object"));
  return std::unexpected(peek_error("trailing characters"));
}

}  // namespace corvane::json
