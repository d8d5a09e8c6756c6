#pragma once
// The rule that keeps the app's private data (app-data with its settings, secrets fallback, logs and web-view
// data; ~/.zodedaz; the profiles folders) out of every file the window or the local HTTP API serves.

#include <filesystem>
#include <vector>

namespace corvane {

// Pure. Whether `file` lies strictly below `root`, compared component by component (both resolved).
bool path_strictly_inside(const std::filesystem::path& root, const std::filesystem::path& file);

// Any thread; blocks on metadata I/O. `real` is a resolved path. True when some root holds it and every private
// folder that holds it holds that root too: a root inside app-data (the flow covers) serves its files, a root that
// holds app-data (an output folder set to the home folder) serves none of app-data's.
bool private_scope_allows(const std::vector<std::filesystem::path>& roots,
                          const std::vector<std::filesystem::path>& private_folders, const std::filesystem::path& real);

}  // namespace corvane
