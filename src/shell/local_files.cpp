#include "shell/local_files.hpp"

#include <charconv>
#include <fstream>

#include "base/percent_text.hpp"
#include "shell/embedded_assets.hpp"

namespace corvane {
namespace {

bool inside(const std::filesystem::path& root, const std::filesystem::path& file) {
  auto r = root.begin();
  auto f = file.begin();
  for (; r != root.end(); ++r, ++f) {
    if (r->empty()) continue;  // trailing separator of the root
    if (f == file.end() || *r != *f) return false;
  }
  return f != file.end();
}

// "bytes=a-b", "bytes=a-", "bytes=-n" over `size`; nothing when the header is not one satisfiable range.
std::optional<std::pair<std::uintmax_t, std::uintmax_t>> parse_range(std::string_view header, std::uintmax_t size) {
  if (!header.starts_with("bytes=") || size == 0) return std::nullopt;
  std::string_view spec = header.substr(6);
  auto dash = spec.find('-');
  if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view text, std::uintmax_t& out) {
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && ptr == text.data() + text.size() && !text.empty();
  };
  std::uintmax_t first = 0, last = size - 1;
  std::string_view a = spec.substr(0, dash), b = spec.substr(dash + 1);
  if (a.empty()) {
    std::uintmax_t suffix = 0;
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

Result<LocalFileAnswer> serve_local_file(const std::vector<std::filesystem::path>& roots, std::string_view request_path,
                                         std::string_view range) {
  std::string_view raw = request_path;
  while (raw.starts_with("/") && raw.size() > 1 && raw[1] == '/') raw.remove_prefix(1);
  if (raw.starts_with("/%2F") || raw.starts_with("/%2f")) raw.remove_prefix(1);
  std::string decoded = percent_decode(raw);
  if (decoded.find('\0') != std::string::npos) return fail(std::string(kOutsideScope) + decoded.c_str());
  std::filesystem::path path(decoded);
  for (const auto& part : path) {
    if (part == "..") return fail(std::string(kTraversalRefused));
  }
  std::error_code ec;
  if (!path.is_absolute()) return fail(std::string(kOutsideScope) + decoded);
  auto real = std::filesystem::canonical(path, ec);
  if (ec) return fail(std::string(kOutsideScope) + decoded);
  bool allowed = false;
  for (const auto& root : roots) {
    auto real_root = std::filesystem::canonical(root, ec);
    if (!ec && inside(real_root, real)) allowed = true;
  }
  if (!allowed || !std::filesystem::is_regular_file(real, ec)) return fail(std::string(kOutsideScope) + decoded);
  auto size = std::filesystem::file_size(real, ec);
  if (ec) return fail(std::string(kOutsideScope) + decoded);
  std::ifstream in(real, std::ios::binary);
  if (!in) return fail(std::string(kOutsideScope) + decoded);
  LocalFileAnswer answer;
  answer.total_size = size;
  answer.content_type = std::string(content_type_for_key(real.filename().string()));
  if (auto span = range.empty() ? std::nullopt : parse_range(range, size)) {
    answer.status = 206;
    answer.bytes.resize(span->second - span->first + 1);
    in.seekg(static_cast<std::streamoff>(span->first));
    in.read(answer.bytes.data(), static_cast<std::streamsize>(answer.bytes.size()));
    answer.content_range = "bytes " + std::to_string(span->first) + "-" + std::to_string(span->second) + "/" +
                           std::to_string(size);
    return answer;
  }
  answer.bytes.resize(size);
  in.read(answer.bytes.data(), static_cast<std::streamsize>(size));
  return answer;
}

}  // namespace corvane
