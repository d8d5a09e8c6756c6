#pragma once
// Installing a verified package: unpack beside the running tree, check, swap the two folders, restart.

#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace corvane::updater {

// Any thread; blocks. Unpacks the .tar.gz `package` (the program tree's contents at its top level) into a fresh
// folder beside `program_dir`, checks that `executable` (a name inside the tree) is an executable file there, and
// swaps the two folders in one rename. The old tree is then removed. On any failure `program_dir` is untouched and
// nothing of the unpacked copy is left.
Status install_package(const std::filesystem::path& package, const std::filesystem::path& program_dir,
                       const std::string& executable);

}  // namespace corvane::updater
