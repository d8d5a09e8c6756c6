#pragma once
// Links of the application's URL scheme.

#include <string_view>

#include "shell/link_url.hpp"

namespace corvane {

inline constexpr std::string_view kDeepLinkScheme = "zodedaz";

enum class DeepLinkKind { sign_in_page, other };

// Any thread. The sign-in page when the link's host, lower-cased (A-Z only), is "login"; otherwise other.
DeepLinkKind classify_deep_link(std::string_view link);

}  // namespace corvane
