#pragma once
// Pure naming rules of new profiles: their folder names and default fingerprints.

#include <cstdint>
#include <string>
#include <string_view>

#include "types/profile_records.hpp"

namespace corvane {

// Pure. Appends `text` to `out` with " * / : < > ? \ | and the control characters (U+0000-U+001F,
// U+007F-U+009F) each replaced by "_".
void replace_unsafe_path_chars(std::string_view text, std::string& out);

// Pure. The folder name for a profile name: unsafe characters replaced, white space trimmed at both ends, then
// every trailing "." removed. May be empty.
std::string profile_folder_name(std::string_view name);

// Pure. The fingerprint a new profile created at `seed` (Unix milliseconds) gets; the same seed, the same result.
ProfileFingerprint default_profile_fingerprint(std::uint64_t seed);

}  // namespace corvane
