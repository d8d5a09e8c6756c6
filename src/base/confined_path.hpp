#pragma once
// Paths confined to a folder: whether one path lies inside another, the real path of a path or of an open
// descriptor, and opens that cannot leave the folder they start from, whatever links lie between.

#include <fcntl.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/owned_fd.hpp"

namespace corvane {

// Pure. Whether `inner` is `outer` or lies below it, compared component by component (a trailing separator of
// either is ignored). Both should be resolved, or both lexical.
bool path_inside(const std::filesystem::path& outer, const std::filesystem::path& inner);

// Pure. Whether `inner` lies strictly below `outer`, compared as path_inside does.
bool path_strictly_inside(const std::filesystem::path& outer, const std::filesystem::path& inner);

// Any thread; no I/O. The real path the open descriptor names (read from /proc/self/fd); none when the kernel
// cannot say or it names no path of the file system (a pipe, a deleted file).
std::optional<std::filesystem::path> descriptor_path(int fd);

// Any thread; blocks on metadata I/O. `path` made absolute with every link followed; none when it does not exist,
// cannot be reached or holds a NUL byte.
std::optional<std::filesystem::path> resolved_path(const std::filesystem::path& path);

// Any thread; blocks on metadata I/O. As resolved_path where the path exists, else its longest existing leading
// part resolved with the rest appended, made absolute and normal.
std::filesystem::path settled_path(const std::filesystem::path& path);

// Why a confined open failed.
struct ConfinedRefusal {
  bool outside = false;  // the path leads out of the folder (through "..", an absolute part or a link)
  int error = 0;         // otherwise the system's error number
};

// The flags of the opens below: read-only, never blocking on a FIFO, never taking a terminal.
inline constexpr int kConfinedReadFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// Any thread; blocks on metadata I/O, never on a FIFO. Opens `relative` (components separated by "/") beneath
// the folder open at `dir_fd` with `flags` (kConfinedReadFlags, or O_PATH|O_DIRECTORY for a folder). Links are
// followed only while they stay beneath it; through openat2 (RESOLVE_BENEATH, no /proc magic links) where the
// kernel offers it. Where it does not, or for an absolute link, the path is opened as a bare reference, its real
// path checked against the folder's, and only then opened for real through that reference. The descriptor may
// name a file of any kind.
std::expected<OwnedFd, ConfinedRefusal> open_beneath(int dir_fd, std::string_view relative, int flags);

// Any thread; blocks on metadata I/O. Opens `folder` as a bare reference to a folder (links followed).
std::expected<OwnedFd, ConfinedRefusal> open_folder(const std::filesystem::path& folder);

}  // namespace corvane
