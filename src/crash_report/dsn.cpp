/*
 * Splits a crash-report address into its parts and builds from them the two things a request
 * needs, the endpoint URL and the authentication header value. Parsing cuts views from the outside
 * in: scheme, authority, keys, port, host, then path. The first part that does not fit ends it
 * with an error. The finished endpoint is itself checked before the result is handed out.
 */
#include "crash_report/dsn.hpp"

#include "auth/server_address.hpp"
#include "base/app_identity.hpp"

namespace corvane {
namespace {

// The cast matters where char is signed: bytes from 0x80 up would be negative and count as blank.
bool is_blank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// False for empty text, so a host followed by a bare colon is refused as a bad port.
bool is_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

Result<Dsn> parse_dsn(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  Dsn dsn;
  dsn.text = std::string(text);
  auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return fail("DSN without a scheme");
  for (char c : text.substr(0, scheme_end)) dsn.scheme.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  if (dsn.scheme != "http" && dsn.scheme != "https") return fail("DSN scheme must be http or https");
  std::string_view rest = text.substr(scheme_end + 3);
  auto path_start = rest.find('/');
  if (path_start == std::string_view::npos) return fail("DSN without a project id");
  std::string_view authority = rest.substr(0, path_start);
  std::string_view path = rest.substr(path_start);
  if (path.find_first_of("?#") != std::string_view::npos) return fail("DSN with a query or fragment");
  // The last "@" separates keys from host, so an earlier one stays in the key part.
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return fail("DSN without a public key");
  std::string_view user = authority.substr(0, at);
  std::string_view host_port = authority.substr(at + 1);
  auto colon = user.find(':');
  // Without a colon the count is npos and the whole user part becomes the public key.
  dsn.public_key = std::string(user.substr(0, colon));
  if (colon != std::string_view::npos) dsn.secret_key = std::string(user.substr(colon + 1));
  if (dsn.public_key.empty()) return fail("DSN without a public key");
  auto port_colon = host_port.rfind(':');
  // A "]" after the last colon means the colon belongs to an IPv6 literal: "[::1]" has no port,
  // while "[::1]:8080" splits into "[::1]" and "8080".
  if (port_colon != std::string_view::npos && host_port.find(']', port_colon) == std::string_view::npos) {
    dsn.port = std::string(host_port.substr(port_colon + 1));
    host_port = host_port.substr(0, port_colon);
    if (!is_digits(dsn.port)) return fail("DSN with a bad port");
  }
  dsn.host = std::string(host_port);
  if (dsn.host.empty()) return fail("DSN without a host");
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // The path starts with "/", so a slash is always found. "/a/b/42/" loses its trailing slash and
  // gives prefix "/a/b" and project "42"; "/" alone gives an empty project and fails below.
  auto last = path.rfind('/');
  dsn.project_id = std::string(path.substr(last + 1));
  dsn.path_prefix = std::string(path.substr(0, last));
  if (dsn.project_id.empty()) return fail("DSN without a project id");
  // Checks the URL that will really be contacted, which holds neither key, and passes its error
  // text on.
  if (auto safe = check_server_address(envelope_endpoint(dsn)); !safe) return fail(safe.error());
  return dsn;
}

std::string envelope_endpoint(const Dsn& dsn) {
  std::string url = dsn.scheme + "://" + dsn.host;
  if (!dsn.port.empty()) url += ":" + dsn.port;
  return url + dsn.path_prefix + "/api/" + dsn.project_id + "/envelope/";
}

std::string envelope_auth_header(const Dsn& dsn) {
  std::string value = std::string("Sentry sentry_version=7, sentry_client=corvane-app/") + kAppVersion +
                      ", sentry_key=" + dsn.public_key;
  if (!dsn.secret_key.empty()) value += ", sentry_secret=" + dsn.secret_key;
  return value;
}

}  // namespace corvane
