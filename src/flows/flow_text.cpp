/*
 * Reads flow files whole and looks up file metadata; both readers check UTF-8 once all bytes are
 * in, so a caller gets the full text or a failure.
 */
#include "flows/flow_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/folder_file.hpp"
#include "base/granted_paths.hpp"
#include "base/text.hpp"

namespace corvane::flows {

Result<std::string> read_utf8_file(const std::filesystem::path& path) {
  auto bytes = read_regular_file(path, kDocumentReadLimit);
  if (!bytes) return fail(bytes.error());
  if (!is_valid_utf8(*bytes)) return fail("stream did not contain valid UTF-8");
  return bytes;
}

Result<std::string> read_stored_flow(const std::filesystem::path& path) {
  // Folder and name are passed apart so that the read can be confined to that folder.
  auto bytes = read_file_in_folder(path.parent_path(), path.filename().native(), kDocumentReadLimit);
  if (!bytes) return fail(bytes.error());
  if (!is_valid_utf8(*bytes)) return fail("stream did not contain valid UTF-8");
  return bytes;
}

bool path_exists(const std::filesystem::path& path) {
  struct stat info {};
  // A link whose target is gone counts as absent, since stat follows links.
  return ::stat(path.c_str(), &info) == 0;
}

long long modified_seconds(const std::filesystem::path& path) {
  struct stat info {};
  // A failed stat and a time before 1970 both give 0, so callers cannot tell them apart.
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mtim.tv_sec < 0 ? 0 : static_cast<long long>(info.st_mtim.tv_sec);
}

}  // namespace corvane::flows
