#pragma once
// Folders that hold the user's data: readable by the user only.

#include <filesystem>
#include <system_error>

namespace corvane {

// Any thread. Creates `folder` with its missing parents; gives the folder itself mode 0700 when this call created
// it, or whatever it was when `tighten_existing` (for folders that are ours alone, such as app-data). Answers the
// system error of the creation; a failed mode change is ignored.
std::error_code create_private_folder(const std::filesystem::path& folder, bool tighten_existing = false);

}  // namespace corvane
