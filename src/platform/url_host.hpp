#pragma once
// The part of WHATWG URL parsing that decides a URL's scheme and host: special-scheme authority handling, percent
// decoding, internationalised names to ASCII, IPv4 number forms and IPv6 literals, with the standard's
// serialisation of the host.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.hpp"

namespace corvane::platform {

using Ipv4Address = std::uint32_t;
using Ipv6Address = std::array<std::uint16_t, 8>;
using IpAddress = std::variant<Ipv4Address, Ipv6Address>;

struct UrlHost {
  enum class Kind { domain, ipv4, ipv6, opaque, empty };
  Kind kind = Kind::empty;
  std::string name;  // the ASCII domain (lower case) or the opaque host
  Ipv4Address ipv4 = 0;
  Ipv6Address ipv6{};

  // The IP address the host is, when it is one.
  std::optional<IpAddress> ip() const;
};

struct ParsedUrl {
  std::string scheme;           // lower case, without ":"
  std::optional<UrlHost> host;  // none for URLs without an authority (opaque paths, file URLs)
  std::optional<std::uint16_t> port;
};

// Pure. Parses an absolute URL the way the WHATWG parser does, as far as scheme, host and port go.
Result<ParsedUrl> parse_url(std::string_view input);

// Pure. The WHATWG host parser; `special` is true for http, https, ws, wss and ftp.
Result<UrlHost> parse_host(std::string_view input, bool special);

// Pure. The WHATWG IPv4 parser (one to four parts, decimal, octal with a leading 0, hexadecimal with 0x).
Result<Ipv4Address> parse_ipv4(std::string_view input);

// Pure. The WHATWG IPv6 parser, without brackets (compression, embedded dotted IPv4).
Result<Ipv6Address> parse_ipv6(std::string_view input);

// The host as the URL standard writes it: dotted IPv4, bracketed compressed IPv6, or the name.
std::string serialize_host(const UrlHost& host);
std::string serialize_ipv4(Ipv4Address address);
std::string serialize_ipv6(const Ipv6Address& address);  // without brackets

}  // namespace corvane::platform
