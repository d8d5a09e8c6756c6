#pragma once
// A crash-report address (DSN): {scheme}://{public_key}[:{secret_key}]@{host}[:{port}][/{prefix}]/{project_id}.

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace corvane {

struct Dsn {
  std::string text;    // as read, without surrounding blanks
  std::string scheme;  // "http" or "https"
  std::string public_key;
  std::string secret_key;   // empty when the DSN has none
  std::string host;         // as written, brackets kept for IPv6
  std::string port;         // empty when absent
  std::string path_prefix;  // "" or "/prefix"
  std::string project_id;
};

// Pure. Reads a DSN; blanks around it are ignored as a URL reader would. Plain http only for loopback hosts
// ("Insecure server address").
Result<Dsn> parse_dsn(std::string_view text);

// Pure. {scheme}://{host}[:{port}]{prefix}/api/{project_id}/envelope/
std::string envelope_endpoint(const Dsn& dsn);

// Pure. The X-Sentry-Auth value, with the secret only when the DSN has one.
std::string envelope_auth_header(const Dsn& dsn);

}  // namespace corvane
