#pragma once
// Files read from inside one folder: opened without following a link out of it and without blocking, checked to
// be regular, and read up to a limit.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/owned_fd.hpp"
#include "base/result.hpp"

namespace corvane {

// Any thread; never blocks on a FIFO or a device. Opens the entry `name` (one file name, no separator) of `folder`
// read-only; a link is followed only while it stays inside the folder ("Link leads out of its folder: {path}").
// The descriptor may name a file of any kind.
Result<OwnedFd> open_in_folder(const std::filesystem::path& folder, std::string_view name);

// The same for an entry of the folder open at `dir_fd`; `shown` names the entry in refusal texts.
Result<OwnedFd> open_in_folder(int dir_fd, std::string_view name, const std::filesystem::path& shown);

// Any thread; blocks on disk I/O only. Reads the open file whole: refused when it is not a regular file ("Not a
// regular file: {shown}") or past `limit` bytes ("The file is larger than {n} MiB").
Result<std::string> read_regular_fd(int fd, const std::filesystem::path& shown, std::size_t limit);

// Any thread; never blocks on a FIFO or a device. open_in_folder, then read_regular_fd.
Result<std::string> read_file_in_folder(const std::filesystem::path& folder, std::string_view name, std::size_t limit);

}  // namespace corvane
