#pragma once
// Reading a whole file in a test.

#include <filesystem>
#include <string>

namespace corvane::testing {

// The bytes of the file at `path`; empty when it cannot be read.
std::string read_text(const std::filesystem::path& path);

}  // namespace corvane::testing
