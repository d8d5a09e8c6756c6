#pragma once
// The API's status record with its fixed catalogue of documented endpoints.

#include <optional>
#include <string>
#include <vector>

#include "types/rest_api_records.hpp"

namespace corvane {

struct RestApiState;

// Pure. The 30 documented endpoints in their fixed order.
std::vector<RestApiEndpoint> build_endpoint_catalogue();

// Any thread; takes the last-error lock. The record from the state and the caller's three values; authEnabled is
// whether `api_key` holds a value.
RestApiInfo build_rest_api_info(RestApiState& state, std::optional<std::string> public_url, bool enabled,
                                std::optional<std::string> api_key);

}  // namespace corvane
