#include "rest_api/served_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "rest_api/file_types.hpp"

namespace corvane {
namespace {

constexpr const char* kCacheControl = "public, max-age=3600";

// MIME types that a browser would run as a page of the API's own origin.
bool is_active_type(std::string_view mime) {
  return mime.starts_with("text/html") || mime.starts_with("image/svg+xml") || mime.starts_with("application/xml") ||
         mime.starts_with("text/xml") || mime.starts_with("application/xhtml+xml");
}

}  // namespace

std::optional<std::filesystem::path> resolve_existing(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  std::string text(path);
  char* resolved = ::realpath(text.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::filesystem::path result(resolved);
  std::free(resolved);
  return result;
}

std::optional<std::filesystem::path> resolve_existing(const std::filesystem::path& path) {
  return resolve_existing(std::string_view(path.native()));
}

bool path_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto [folder_end, path_end] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  (void)path_end;
  return folder_end == folder.end();
}

std::expected<std::shared_ptr<FileBody>, OpenRefusal> open_served_file(
    const std::filesystem::path& path, const std::vector<std::filesystem::path>& folders) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(OpenRefusal::unreadable);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::unexpected(OpenRefusal::unreadable);
  }
  auto file = std::make_shared<FileBody>(fd, static_cast<std::uint64_t>(info.st_size));
  char target[PATH_MAX];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
  if (length <= 0) return std::unexpected(OpenRefusal::outside);
  std::filesystem::path opened(std::string(target, static_cast<std::size_t>(length)));
  bool inside = std::any_of(folders.begin(), folders.end(),
                            [&](const std::filesystem::path& folder) { return path_within(opened, folder); });
  if (!inside) return std::unexpected(OpenRefusal::outside);
  return file;
}

HttpResponse served_file_response(std::shared_ptr<FileBody> file, const std::filesystem::path& resolved, bool cache) {
  HttpResponse response;
  response.status = 200;
  response.content_type = std::string(mime_type_for_extension(resolved.native()));
  response.file = std::move(file);
  if (cache) response.set_header("Cache-Control", kCacheControl);
  response.set_header("X-Content-Type-Options", "nosniff");
  if (is_active_type(response.content_type)) response.set_header("Content-Security-Policy", "sandbox");
  return response;
}

}  // namespace corvane
