#pragma once
// Query strings read as form-urlencoded pairs.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

// Pure. The pairs of `query` in order: split on "&", then on the first "="; "+" reads as a blank and "%XX" as its
// byte; empty pairs are skipped.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query);

}  // namespace corvane
