#pragma once
// The runtime file through which the MCP tool finds the worker: ~/.zodedaz/runtime.json, owner-only.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace corvane {

// Any thread. HOME (else USERPROFILE) joined with ".zodedaz/runtime.json", or none when neither is set.
std::optional<std::filesystem::path> runtime_file_path();

// The file's exact bytes: worker_url, worker_token and pid, one member a line, two-space indent, final line feed.
std::string runtime_file_content(const std::string& host, std::uint16_t port, const std::string& token, pid_t pid);

// Any thread; takes no lock. Replaces the file whole (mode 0600, folder created 0700, written beside it and
// renamed) with the application's own pid. Every failure is ignored.
void write_runtime_file(const std::string& host, std::uint16_t port, const std::string& token);

// Any thread. Deletes the file when there is a path; every failure, a missing file included, is ignored.
void remove_runtime_file();

}  // namespace corvane
