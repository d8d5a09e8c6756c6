/*
 * Chooses the management server's base address, joins call paths to it and decides which addresses
 * may be called. The environment is read on each call, so a changed variable takes effect at the
 * next address built.
 */
#include "auth/server_address.hpp"

#include "base/text.hpp"
#include "platform/environment.hpp"
#include "platform/url_host.hpp"

#ifndef CORVANE_SERVER_URL
#define CORVANE_SERVER_URL "https://api.zodedaz.com"
#endif

namespace corvane {

std::string_view builtin_management_base_url() { return CORVANE_SERVER_URL; }

std::string resolve_management_base_url() {
  if (auto text = platform::environment_text(kServerUrlVariable); text && !is_blank_text(*text)) return *text;
  return std::string(builtin_management_base_url());
}

std::string server_call_address(std::string_view path) { return resolve_management_base_url() + std::string(path); }

Status check_server_address(std::string_view url) {
  auto parsed = platform::parse_url(url);
  if (!parsed) return {};
  if (parsed->scheme == "https") return {};
  if (parsed->scheme == "http" && parsed->host) {
    const auto& host = *parsed->host;
    if (host.kind == platform::UrlHost::Kind::domain && host.name == "localhost") return {};
    if (host.kind == platform::UrlHost::Kind::ipv4 && (host.ipv4 >> 24) == 127) return {};
    if (host.kind == platform::UrlHost::Kind::ipv6 && host.ipv6 == platform::Ipv6Address{0, 0, 0, 0, 0, 0, 0, 1}) {
      return {};
    }
  }
  return fail(kInsecureServerAddress);
}

}  // namespace corvane
