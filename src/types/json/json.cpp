#include "types/json/json.hpp"

namespace corvane::json {

Outcome<nlohmann::json> parse_outcome(std::string_view text) { return read_outcome<nlohmann::json>(text); }

Result<nlohmann::json> parse(std::string_view text) { return read<nlohmann::json>(text); }

}  // namespace corvane::json
