/*
 * Opens a root folder, then files beneath it, and builds the answers that send them. The
 * ServedRoot made first carries the private folders that each later open is checked against. File
 * type, size and real path are read from the open descriptor, so a name replaced meanwhile does
 * not change what is sent.
 */
#include "rest_api/served_file.hpp"

#include <sys/stat.h>

#include "base/confined_path.hpp"
#include "base/private_scope.hpp"
#include "rest_api/file_types.hpp"

namespace corvane {
namespace {

constexpr const char* kCacheControl = "public, max-age=3600";

// MIME types that a browser would run as a page of the API's own origin.
bool is_active_type(std::string_view mime) {
  // Prefixes, so that a type with parameters, such as "text/html; charset=utf-8", matches too.
  return mime.starts_with("text/html") || mime.starts_with("image/svg+xml") || mime.starts_with("application/xml") ||
         mime.starts_with("text/xml") || mime.starts_with("application/xhtml+xml");
}

}  // namespace

std::optional<ServedRoot> open_served_root(const std::filesystem::path& root,
                                           const std::vector<std::filesystem::path>& resolved_private) {
  auto fd = open_folder(root);
  if (!fd) return std::nullopt;
  auto real = descriptor_path(fd->get());
  if (!real) return std::nullopt;
  ServedRoot served{std::move(*fd), std::move(*real), {}};
  // Reads served.real, so it must follow the move of `real` above.
  served.kept_out = private_folders_below(served.real, resolved_private);
  return served;
}

std::expected<ServedFile, OpenRefusal> open_served_file(const ServedRoot& root, int dir_fd, std::string_view relative) {
  auto fd = open_beneath(dir_fd, relative, kConfinedReadFlags);
  if (!fd) return std::unexpected(fd.error().outside ? OpenRefusal::outside : OpenRefusal::missing);
  struct stat info {};
  if (::fstat(fd->get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::unexpected(OpenRefusal::missing);
  auto real = descriptor_path(fd->get());
  if (!real) return std::unexpected(OpenRefusal::missing);
  // The real path is compared, not `relative`, which may name a link into a private folder.
  if (!outside_private_folders(root.kept_out, *real)) return std::unexpected(OpenRefusal::private_data);
  // release() gives the descriptor up to the FileBody; on every earlier return `fd` still owns it.
  return ServedFile{std::make_shared<FileBody>(fd->release(), static_cast<std::uint64_t>(info.st_size)),
                    std::move(*real)};
}

HttpResponse served_file_response(std::shared_ptr<FileBody> file, std::string_view name, bool cache) {
  HttpResponse response;
  response.status = 200;
  response.content_type = std::string(mime_type_for_extension(name));
  response.file = std::move(file);
  if (cache) response.set_header("Cache-Control", kCacheControl);
  // Holds the browser to the declared type, on which the sandbox choice below rests.
  response.set_header("X-Content-Type-Options", "nosniff");
  if (is_active_type(response.content_type)) response.set_header("Content-Security-Policy", "sandbox");
  return response;
}

}  // namespace corvane
