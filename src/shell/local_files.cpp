#include "shell/local_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <charconv>

#include "base/confined_path.hpp"
#include "base/percent_text.hpp"
#include "base/private_scope.hpp"
#include "shell/embedded_assets.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

bool allowed(const AssetScope& scope, const fs::path& real) {
  return private_scope_allows(scope.roots, scope.private_folders, real);
}

// The content type of a raster image named `name`, by its extension in any case; empty for anything else. SVG is
// left out: it can carry script.
std::string_view granted_image_type(const fs::path& name) {
  std::string ext = name.extension().string();
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".gif") return "image/gif";
  if (ext == ".webp") return "image/webp";
  if (ext == ".bmp") return "image/bmp";
  return {};
}

// The requested path (or the file it resolves to) was chosen in a dialog, `real` is an image, and no private
// folder holds it.
bool granted_image(const AssetScope& scope, const fs::path& requested, const fs::path& real) {
  if (!scope.granted || granted_image_type(real.filename()).empty()) return false;
  if (!scope.granted(requested.lexically_normal()) && !scope.granted(real)) return false;
  for (const auto& folder : resolved_private_folders(scope.private_folders)) {
    if (path_strictly_inside(folder, real)) return false;
  }
  return true;
}

// "bytes=a-b", "bytes=a-", "bytes=-n" over `size`; nothing when the header is not one satisfiable range.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_range(std::string_view header, std::uint64_t size) {
  if (!header.starts_with("bytes=") || size == 0) return std::nullopt;
  std::string_view spec = header.substr(6);
  auto dash = spec.find('-');
  if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view text, std::uint64_t& out) {
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && ptr == text.data() + text.size() && !text.empty();
  };
  std::uint64_t first = 0, last = size - 1;
  std::string_view a = spec.substr(0, dash), b = spec.substr(dash + 1);
  if (a.empty()) {
    std::uint64_t suffix = 0;
    if (!number(b, suffix) || suffix == 0) return std::nullopt;
    first = suffix >= size ? 0 : size - suffix;
  } else {
    if (!number(a, first)) return std::nullopt;
    if (!b.empty() && !number(b, last)) return std::nullopt;
    if (last >= size) last = size - 1;
  }
  if (first > last || first >= size) return std::nullopt;
  return std::make_pair(first, last);
}

}  // namespace

Result<LocalFileAnswer> open_local_file(const AssetScope& scope, std::string_view request_path,
                                        std::string_view range) {
  std::string_view raw = request_path;
  while (raw.starts_with("/") && raw.size() > 1 && raw[1] == '/') raw.remove_prefix(1);
  if (raw.starts_with("/%2F") || raw.starts_with("/%2f")) raw.remove_prefix(1);
  std::string decoded = percent_decode(raw);
  if (decoded.find('\0') != std::string::npos) return fail(std::string(kOutsideScope) + decoded.c_str());
  fs::path path(decoded);
  for (const auto& part : path) {
    if (part == "..") return fail(std::string(kTraversalRefused));
  }
  auto refused = [&] { return fail(std::string(kOutsideScope) + decoded); };
  if (!path.is_absolute()) return refused();
  // Checked before opening, so nothing outside the scope is ever opened, and again on the descriptor, so a
  // link swapped in between is caught.
  auto resolved = resolved_path(path);
  if (!resolved) return refused();
  const fs::path& real = *resolved;
  const bool by_grant = !allowed(scope, real);
  if (by_grant && !granted_image(scope, path, real)) return refused();
  OwnedFd file(::open(real.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!file.valid()) return refused();
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return refused();
  auto opened = descriptor_path(file.get());
  if (!opened || (by_grant ? *opened != real : !allowed(scope, *opened))) return refused();

  LocalFileAnswer answer;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  answer.file = std::move(file);
  answer.total_size = size;
  answer.length = size;
  answer.content_type = by_grant ? std::string(granted_image_type(real.filename()))
                                 : std::string(content_type_for_key(real.filename().string()));
  if (auto span = range.empty() ? std::nullopt : parse_range(range, size)) {
    answer.status = 206;
    answer.offset = span->first;
    answer.length = span->second - span->first + 1;
    answer.content_range =
        "bytes " + std::to_string(span->first) + "-" + std::to_string(span->second) + "/" + std::to_string(size);
  }
  return answer;
}

}  // namespace corvane
