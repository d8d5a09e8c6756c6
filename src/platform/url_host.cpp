/*
 * Splits a URL into scheme, host and port, and turns hosts into a canonical form and back into
 * text. parse_url cleans the input, cuts out the authority and hands the host text to parse_host,
 * which picks the IPv6, opaque, IPv4 or domain route. For special schemes the host is
 * percent-decoded and converted to ASCII before it is classified, so different spellings of one
 * address give the same value. User information, path, query and fragment are not kept. The
 * functions share no mutable state, and the parsers report bad input through their Result.
 */
#include "platform/url_host.hpp"

#include <fmt/format.h>
#include <idn2.h>

#include <algorithm>
#include <vector>

#include "base/percent_text.hpp"

namespace corvane::platform {
namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) { return hex_digit_value(c) >= 0; }
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Stricter than the opaque set: the rest of the control characters and '%' are refused too, as a
// domain has already been percent-decoded when this is asked.
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// UTS #46 processing to ASCII, as the URL standard asks (non-transitional, no STD3 rules).
Result<std::string> domain_to_ascii(const std::string& domain) {
  const bool ascii =
      std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string result;
  // A name that is already ASCII does not go through libidn2 and is only lower-cased below.
  if (ascii) {
    result = domain;
  } else {
    char* out = nullptr;
    int rc = idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    if (rc != IDN2_OK) return fail(fmt::format("domain to ASCII failed: {}", idn2_strerror(rc)));
    result = out;
    // libidn2 allocated the text, so it is released with the library's own function once copied.
    idn2_free(out);
  }
  std::transform(result.begin(), result.end(), result.begin(), to_lower);
  if (result.empty()) return fail("empty host");
  return result;
}

// The IPv4 number parser: a part in decimal, octal ("0" prefix) or hexadecimal ("0x" prefix). Saturates far above
// 2^32 so that huge parts still compare as too large.
Result<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return fail("empty IPv4 part");
  int radix = 10;
  // A lone "0" is too short for either prefix and is read as decimal zero.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // Only a bare "0x" gets here empty, and it counts as 0.
  if (input.empty()) return 0;
  // Clamping after each digit keeps the value at or below 2^40, so the next step stays under 2^45
  // and cannot overflow 64 bits, however long the part is.
  constexpr std::uint64_t kCeiling = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  for (char c : input) {
    int digit;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = hex_digit_value(c);
    } else if ((radix == 10 && is_ascii_digit(c)) || (radix == 8 && c >= '0' && c <= '7')) {
      digit = c - '0';
    } else {
      return fail("invalid IPv4 part");
    }
    value = std::min(kCeiling, value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit));
  }
  return value;
}

// Gives at least one part, so callers may use back() at once. Empty parts are kept: "a..b" gives
// "a", "" and "b", and a final dot gives an empty last part.
std::vector<std::string_view> split_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides whether a host must be read as IPv4. One trailing dot is ignored, so "1.2.3.4." counts,
// as does "example.0x1f".
bool ends_in_a_number(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  auto last = parts.back();
  // Tested apart from the number parser, which refuses "09" as octal. Such a host still counts as
  // numeric, so it fails as an IPv4 address and does not pass as a domain.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

// Hosts of non-special schemes keep their case and percent escapes as written. Empty text is
// accepted here and gets its own kind.
Result<UrlHost> parse_opaque_host(std::string_view input) {
  for (unsigned char c : input) {
    if (c != '%' && is_forbidden_host_code_point(c)) return fail("forbidden host code point");
  }
  UrlHost host;
  host.kind = input.empty() ? UrlHost::Kind::empty : UrlHost::Kind::opaque;
  host.name = std::string(input);
  return host;
}

Result<std::optional<std::uint16_t>> parse_port(std::string_view input) {
  // "host:" with nothing after the colon is the same as no port.
  if (input.empty()) return std::optional<std::uint16_t>{};
  std::uint32_t value = 0;
  for (char c : input) {
    if (!is_ascii_digit(c)) return fail("invalid port");
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so the value cannot overflow however many digits follow; leading
    // zeros are harmless, and "00080" gives 80.
    if (value > 65535) return fail("port out of range");
  }
  return std::optional<std::uint16_t>(static_cast<std::uint16_t>(value));
}

}  // namespace

std::optional<IpAddress> UrlHost::ip() const {
  if (kind == Kind::ipv4) return IpAddress(ipv4);
  if (kind == Kind::ipv6) return IpAddress(ipv6);
  return std::nullopt;
}

Result<Ipv4Address> parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("too many IPv4 parts");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return fail(number.error());
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail("IPv4 part out of range");
  }
  // The last part fills all bytes the earlier ones leave: below 2^8 with four parts, 2^16 with
  // three, 2^24 with two and 2^32 with one.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail("IPv4 address out of range");
  std::uint64_t address = numbers.back();
  // Earlier parts take the top bytes in order. "192.168.257" has three parts, so 257 fills the low
  // two bytes and the result is 192.168.1.1.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<Ipv4Address>(address);
}

Result<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  // `piece` is the index of the next 16-bit piece to write. `compress` is the index just after the
  // "::", or -1 while none has been seen.
  int piece = 0;
  int compress = -1;
  std::size_t at = 0;
  // Looks ahead without moving; -1 marks the end of the input, which no byte value can equal.
  auto c = [&](std::size_t k = 0) -> int {
    return at + k < input.size() ? static_cast<unsigned char>(input[at + k]) : -1;
  };
  if (c() == ':') {
    if (c(1) != ':') return fail("invalid IPv6 compression");
    at += 2;
    ++piece;
    compress = piece;
  }
  while (c() != -1) {
    if (piece == 8) return fail("too many IPv6 pieces");
    // The colon after a piece is consumed further down, so one found here is the second of a "::".
    // It takes one zero piece, and the rest are made up at the end.
    if (c() == ':') {
      if (compress != -1) return fail("repeated IPv6 compression");
      ++at;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && c() != -1 && is_ascii_hex(static_cast<char>(c()))) {
      value = value * 16 + static_cast<unsigned>(hex_digit_value(static_cast<char>(c())));
      ++at;
      ++length;
    }
    if (c() == '.') {
      if (length == 0) return fail("invalid IPv4 in IPv6");
      // The digits were read as hexadecimal; going back lets the dotted part be read again as
      // decimal.
      at -= static_cast<std::size_t>(length);
      // The dotted part fills two pieces, so it can start at piece 6 at the latest.
      if (piece > 6) return fail("invalid IPv4 in IPv6");
      int numbers_seen = 0;
      while (c() != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (c() == '.' && numbers_seen < 4) {
            ++at;
          } else {
            return fail("invalid IPv4 in IPv6");
          }
        }
        if (c() == -1 || !is_ascii_digit(static_cast<char>(c()))) return fail("invalid IPv4 in IPv6");
        while (c() != -1 && is_ascii_digit(static_cast<char>(c()))) {
          int number = c() - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            // A second digit after a leading 0 is refused, so "01" fails here although parse_ipv4
            // takes it as octal.
            return fail("invalid IPv4 in IPv6");
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return fail("invalid IPv4 in IPv6");
          ++at;
        }
        // Two decimal numbers share a piece: 192 then 168 gives 0xC0 * 0x100 + 0xA8 = 0xC0A8.
        // `piece` moves on after the second and fourth.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail("invalid IPv4 in IPv6");
      break;
    } else if (c() == ':') {
      ++at;
      // A single colon at the end is an error; in "1::" another colon follows this one, so it
      // passes.
      if (c() == -1) return fail("IPv6 ends in a colon");
    } else if (c() != -1) {
      return fail("invalid IPv6 code point");
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Moves the pieces after "::" to the end and leaves zeros between. "1::2:3" is stored as
    // 1,0,2,3 with compress 2 and piece 4; two swaps, 3 with 7 and 2 with 6, give 1,0,0,0,0,0,2,3.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail("too few IPv6 pieces");
  }
  return address;
}

Result<UrlHost> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return fail("unclosed IPv6 address");
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return fail(address.error());
    UrlHost host;
    host.kind = UrlHost::Kind::ipv6;
    host.ipv6 = *address;
    return host;
  }
  if (!special) return parse_opaque_host(input);
  // Decoding comes first, so an escaped character is converted and checked like a literal one:
  // "%41.com" becomes "a.com".
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return fail(ascii.error());
  // Checked on the final ASCII form, because decoding and conversion can both bring in characters
  // that the input did not show.
  for (unsigned char c : *ascii) {
    if (is_forbidden_domain_code_point(c)) return fail("forbidden domain code point");
  }
  UrlHost host;
  if (ends_in_a_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return fail(address.error());
    host.kind = UrlHost::Kind::ipv4;
    host.ipv4 = *address;
    return host;
  }
  host.kind = UrlHost::Kind::domain;
  host.name = std::move(*ascii);
  return host;
}

Result<ParsedUrl> parse_url(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go; tabs and line breaks go everywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  input.reserve(raw.size());
  for (char ch : raw) {
    if (ch != '\t' && ch != '\n' && ch != '\r') input += ch;
  }

  if (input.empty() || !is_ascii_alpha(input[0])) return fail("missing scheme");
  std::size_t colon = 1;
  while (colon < input.size() && (is_ascii_alpha(input[colon]) || is_ascii_digit(input[colon]) || input[colon] == '+' ||
                                  input[colon] == '-' || input[colon] == '.')) {
    ++colon;
  }
  if (colon >= input.size() || input[colon] != ':') return fail("missing scheme");

  ParsedUrl url;
  url.scheme = input.substr(0, colon);
  std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(), to_lower);
  std::string_view rest = std::string_view(input).substr(colon + 1);
  const bool special = is_special_scheme(url.scheme);

  // Returned with the scheme alone; a host in a file URL is not examined.
  if (url.scheme == "file") return url;
  if (special) {
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
  } else {
    // Without "//" there is no authority, as in "mailto:someone", so host and port stay at their
    // defaults.
    return url;
  }

  // For special schemes a backslash ends the authority just as a slash does. If none of these
  // characters occurs, the authority is all that remains.
  auto end = special ? rest.find_first_of("/\\?#") : rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  // The last '@' counts, so in "u@v@host" everything before "host" is dropped as user information.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
    if (authority.empty()) return fail("missing host");
  }

  // Colons inside brackets belong to an IPv6 address. In "[::1]:8080" the port colon is the one at
  // index 5.
  bool in_brackets = false;
  std::size_t port_colon = std::string_view::npos;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      port_colon = i;
      break;
    }
  }
  std::string_view host_text = authority.substr(0, port_colon);
  if (special && host_text.empty()) return fail("missing host");
  if (port_colon != std::string_view::npos) {
    auto port = parse_port(authority.substr(port_colon + 1));
    if (!port) return fail(port.error());
    url.port = *port;
  }
  auto host = parse_host(host_text, special);
  if (!host) return fail(host.error());
  url.host = std::move(*host);
  return url;
}

std::string serialize_ipv4(Ipv4Address address) {
  return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF);
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // The first longest run of two or more zero pieces is compressed.
  int best_start = -1;
  // Starting at 1 with a strict comparison leaves a single zero piece written out and keeps the
  // earlier of two equal runs.
  int best_length = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  std::string out;
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // Elsewhere than at the start, the preceding piece has already written one colon. So
      // 1,0,0,0,0,0,2,3 becomes "1:", ":", "2:3", which joins to "1::2:3".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    out += fmt::format("{:x}", address[i]);
    if (i != 7) out += ':';
  }
  return out;
}

std::string serialize_host(const UrlHost& host) {
  switch (host.kind) {
    case UrlHost::Kind::ipv4:
      return serialize_ipv4(host.ipv4);
    case UrlHost::Kind::ipv6:
      return "[" + serialize_ipv6(host.ipv6) + "]";
    // Domain, opaque and empty hosts are all written from `name`.
    default:
      return host.name;
  }
}

}  // namespace corvane::platform
