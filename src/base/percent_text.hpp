#pragma once
// Percent-encoded text: the one decoder of "%XX" escapes, its form-urlencoded variant and query pairs.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

// Pure. The value of one hexadecimal digit (either case), or -1.
int hex_digit_value(char c);

// Pure. Each "%XX" becomes its byte; a "%" not followed by two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view text);

// Pure. As percent_decode, with "+" read as a blank first (a form component).
std::string form_decode(std::string_view text);

// Pure. The pairs of `query` in order: split on "&", then on the first "="; both sides form-decoded; empty pairs
// are skipped.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query);

}  // namespace corvane
