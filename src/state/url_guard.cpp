/*
 * Decides by a run of checks whether a page address may be opened: the fixed blank page first,
 * then the scheme, then the host, as a name or as an IP address. IPv6 addresses that embed an IPv4
 * one are judged by the IPv4 rules.
 */
#include "state/url_guard.hpp"

#include <fmt/format.h>

namespace corvane {
namespace {

bool is_private_ipv4(platform::Ipv4Address address) {
  const unsigned a = address >> 24;
  const unsigned b = (address >> 16) & 0xFF;
  return a == 0 || a == 10 || a == 127 || (a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31) ||
         (a == 192 && b == 168);
}

bool is_private_ipv6(const platform::Ipv6Address& p) {
  const bool first80_zero = p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0 && p[4] == 0;
  const auto embedded = static_cast<platform::Ipv4Address>(p[6]) << 16 | p[7];
  if (first80_zero && p[5] == 0) return is_private_ipv4(embedded);       // ::, ::1 and IPv4-compatible forms
  if (first80_zero && p[5] == 0xFFFF) return is_private_ipv4(embedded);  // IPv4-mapped
  if ((p[0] & 0xFE00) == 0xFC00) return true;                            // unique local fc00::/7
  if ((p[0] & 0xFFC0) == 0xFE80) return true;                            // link-local fe80::/10
  return false;
}

bool is_local_name(std::string name) {
  if (name.ends_with('.')) name.pop_back();  // the absolute form names the same host
  return name == "localhost" || name.ends_with(".localhost");
}

}  // namespace

bool is_private_ip(const platform::IpAddress& address) {
  if (auto v4 = std::get_if<platform::Ipv4Address>(&address)) return is_private_ipv4(*v4);
  return is_private_ipv6(std::get<platform::Ipv6Address>(address));
}

Result<std::optional<std::string>> validate_external_page_url(const std::optional<std::string>& url) {
  // No address is a success holding none, not an error.
  if (!url) return std::optional<std::string>{};
  // Must come before the scheme test, which would refuse it.
  if (*url == "about:blank") return url;
  auto parsed = platform::parse_url(*url);
  if (!parsed) return fail(fmt::format("URL không hợp lệ: {}", *url));
  if (parsed->scheme != "https")
    return fail(fmt::format("Chỉ chấp nhận URL https:// hoặc about:blank, nhận: {}", *url));
  const auto refused = fmt::format("Không cho phép mở URL nội bộ: {}", *url);
  if (!parsed->host) return fail(refused);
  const auto& host = *parsed->host;
  if (host.kind == platform::UrlHost::Kind::domain && is_local_name(host.name)) return fail(refused);
  if (auto ip = host.ip(); ip && is_private_ip(*ip)) return fail(refused);
  return url;
}

}  // namespace corvane
