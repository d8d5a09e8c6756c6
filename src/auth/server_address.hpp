#pragma once
// The management server's base address, the address of one call, and the rule on plain http.

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace corvane {

inline constexpr const char* kServerUrlVariable = "ZODEDAZ_SERVER_URL";
inline constexpr const char* kInsecureServerAddress = "Insecure server address";

// The built-in base address (a build setting): an https URL without a trailing slash.
std::string_view builtin_management_base_url();

// Any thread; reads the environment at every call. ZODEDAZ_SERVER_URL exactly as set when it is valid UTF-8 and
// not blank, else the built-in address.
std::string resolve_management_base_url();

// Any thread. The base address immediately followed by `path` (which begins with "/"), nothing added or removed.
std::string server_call_address(std::string_view path);

// Pure. Refuses with kInsecureServerAddress anything but https, or http to a loopback host (127.0.0.0/8, ::1,
// localhost); an address that does not parse passes, so the call fails with the client's own text.
Status check_server_address(std::string_view url);

}  // namespace corvane
