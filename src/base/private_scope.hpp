#pragma once
// The rule that keeps the app's private data (app-data with its settings, secrets fallback, logs and web-view
// data; ~/.zodedaz; the profiles folders) out of every file the window or the local HTTP API serves.

#include <filesystem>
#include <vector>

namespace corvane {

// Any thread; blocks on metadata I/O the first time a list is seen. The folders resolved as settled_path does;
// the answer for the list last asked is kept, so a request that asks again costs no lookup.
std::vector<std::filesystem::path> resolved_private_folders(const std::vector<std::filesystem::path>& folders);

// Pure. Of the resolved private folders, those a file below the resolved `real_root` must not lie in: the ones that
// are the root or lie inside it. A file below the root lies in no other private folder that it may not be served
// from (one that holds the root holds the root's files too).
std::vector<std::filesystem::path> private_folders_below(const std::filesystem::path& real_root,
                                                         const std::vector<std::filesystem::path>& resolved_private);

// Pure. Whether the resolved `real` lies in none of `kept_out` (an answer of private_folders_below).
bool outside_private_folders(const std::vector<std::filesystem::path>& kept_out, const std::filesystem::path& real);

// Any thread; blocks on metadata I/O. `real` is a resolved path. True when some root holds it and every private
// folder that holds it holds that root too: a root inside app-data (the flow covers) serves its files, a root that
// holds app-data (an output folder set to the home folder) serves none of app-data's.
bool private_scope_allows(const std::vector<std::filesystem::path>& roots,
                          const std::vector<std::filesystem::path>& private_folders, const std::filesystem::path& real);

}  // namespace corvane
