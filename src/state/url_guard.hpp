#pragma once
// The guard on pages opened in profile browsers: only about:blank and https pages of outside hosts pass.

#include <optional>
#include <string>

#include "base/result.hpp"
#include "platform/url_host.hpp"

namespace corvane {

// Pure. The address unchanged when it may be opened, none when none was given, or the refusal text.
Result<std::optional<std::string>> validate_external_page_url(const std::optional<std::string>& url);

// Pure. True for loopback, private, link-local and unspecified addresses, and IPv6 forms that embed a refused
// IPv4 address.
bool is_private_ip(const platform::IpAddress& address);

}  // namespace corvane
