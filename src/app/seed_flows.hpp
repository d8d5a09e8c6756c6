#pragma once
// Copying the built-in flow files into the user's flows folder.

#include <filesystem>
#include <optional>

namespace corvane {

// Any thread; blocks on disk I/O. Copies each top-level "*.json" file (extension compared exactly) of `bundled`
// that `user_flows` lacks; an existing file is never overwritten. A failed copy writes
// "[flows] cannot seed {} into user flows dir: {}" to standard error and the others are still copied.
void seed_builtin_flows(const std::optional<std::filesystem::path>& bundled, const std::filesystem::path& user_flows);

}  // namespace corvane
