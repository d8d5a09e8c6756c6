#pragma once
// Under which base URL the caller reached the server, and whether a resolved path lies in a folder the API serves.

#include <filesystem>
#include <string>
#include <vector>

#include "rest_api/http_types.hpp"

namespace corvane {

struct SettingsPart;

// Pure. Scheme (first item of x-forwarded-proto, else "http") + "://" + the trimmed Host; `fallback` unchanged
// when Host is missing, not visible ASCII or blank.
std::string request_base_url(const HttpHeaders& headers, const std::string& fallback);

// Pure over the file system. Whether `path` starts, component by component, with one of `folders` once each is
// resolved; folders that do not resolve are left out.
bool is_path_in_folders(const std::filesystem::path& path, const std::vector<std::filesystem::path>& folders);

// Any thread; takes the output-folder lock, reads USERPROFILE and HOME afresh. The output folder and the Downloads
// folders of USERPROFILE and HOME, as they are written.
std::vector<std::filesystem::path> allowed_dirs(SettingsPart& state);

// Any thread; takes the output-folder lock, reads USERPROFILE and HOME afresh. `path` is already canonical: true
// when it lies in the output folder or a Downloads folder of USERPROFILE or HOME.
bool is_path_in_allowed_dirs(const std::filesystem::path& path, SettingsPart& state);

}  // namespace corvane
