// Texts that name values in messages, and the number form shared with the writer.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "types/json/error.hpp"
#include "types/json/source.hpp"

namespace corvane::json {

std::string ReadError::text() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// The path is built from the inside out: the innermost reader adds its segment first and each
// enclosing one puts its own in front. For steps[0].label the path is `label`, then `[0].label`,
// then the whole. An index follows its key without a dot, which is why a leading '[' is tested.
void ReadError::under_key(std::string_view key) {
  if (path.empty()) {
    path = key;
  } else if (path.front() == '[') {
    path = std::string(key) + path;
  } else {
    path = std::string(key) + "." + path;
  }
}

void ReadError::under_index(std::size_t index) {
  std::string segment = "[" + std::to_string(index) + "]";
  if (path.empty() || path.front() == '[') {
    path = segment + path;
  } else {
    path = segment + "." + path;
  }
}

std::string describe_number(const Number& number) {
  switch (number.type) {
    case Number::Type::U64:
      return "integer `" + std::to_string(number.u64) + "`";
    case Number::Type::I64:
      return "integer `" + std::to_string(number.i64) + "`";
    case Number::Type::F64:
      break;
  }
  return "floating point `" + format_double(number.f64) + "`";
}

std::string describe_string(std::string_view text) {
  std::string out = "string \"";
  // Unsigned, so the bytes of multi-byte UTF-8 characters are 0x80 or more and pass through
  // unchanged instead of comparing as negative, below 0x20.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buffer[16];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", c);
          out += buffer;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string describe_value(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
      return "null";
    case Type::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Type::number_unsigned:
      return describe_number({Number::Type::U64, value.get<std::uint64_t>(), 0, 0});
    case Type::number_integer:
      return describe_number({Number::Type::I64, 0, value.get<std::int64_t>(), 0});
    case Type::number_float:
      return describe_number({Number::Type::F64, 0, 0, value.get<double>()});
    case Type::string:
      return describe_string(value.get_ref<const std::string&>());
    case Type::array:
      return "sequence";
    case Type::object:
      return "map";
    default:
      return "bytes";
  }
}

std::string format_double(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buffer[64];
  // Without a precision, to_chars gives the fewest digits that read back as the same double. The
  // scientific form always has an exponent, so the split at 'e' below cannot miss.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view sci(buffer, result.ptr - buffer);
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  // Copied into a string because strtol needs a terminating zero, which to_chars does not write.
  long exponent = std::strtol(std::string(sci.substr(e + 1)).c_str(), nullptr, 10);
  long length = static_cast<long>(digits.size());
  // For 1234.5 the text is 1.2345e+03: digits 12345, length 5, exponent 3, so k is -1 and kk is 4,
  // and the point goes after the fourth digit.
  long k = exponent - (length - 1);  // value = digits * 10^k
  long kk = length + k;              // position of the decimal point
  // Whole numbers of up to 16 digits are padded with zeros and keep a ".0" that marks them as
  // floating point: 1500 has digits 15 and k 2, giving 1500.0, while 1e16 has kk 17 and stays in
  // exponent form.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    // Small fractions get up to four zeros after the point: 0.00001 has kk -4 and is written out,
    // 0.000001 has kk -5 and becomes 1e-6.
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else if (length == 1) {
    out += digits;
    out += "e" + std::to_string(kk - 1);
  } else {
    out.push_back(digits[0]);
    out.push_back('.');
    out += digits.substr(1);
    // kk - 1 equals the parsed exponent, now printed without a plus sign or leading zeros.
    out += "e" + std::to_string(kk - 1);
  }
  return out;
}

}  // namespace corvane::json
