#pragma once
// Text files built into the program: the bridge script and the application context's configuration.

#include <string_view>

namespace corvane {

std::string_view bridge_script();
std::string_view app_config_json();
std::string_view capability_set_json();

}  // namespace corvane
