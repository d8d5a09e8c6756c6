#pragma once
// Temporary copies that an interrupted atomic write left behind (they may hold secrets).

#include <filesystem>

namespace corvane {

// Any thread; lists one folder. Removes the files of `folder` named ".{name}.tmp-{pid}" or ".{name}.tmp-{pid}-{count}"
// (the sibling an atomic write renames into place) whose pid is not a live process running this executable. Never
// fails.
void remove_stale_temp_files(const std::filesystem::path& folder);

}  // namespace corvane
