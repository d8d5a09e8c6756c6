#include "flows/flow_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/folder_file.hpp"
#include "base/granted_paths.hpp"
#include "base/text.hpp"
#include "flows/flow_document.hpp"
#include "flows/flow_text.hpp"
#include "types/json/json.hpp"

namespace corvane::flows {
namespace {

// The id of a listed file: the name without ".json"; none for a name the listing skips.
std::optional<std::string> listed_id(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  if (name.compare(dot + 1, std::string::npos, "json") != 0) return std::nullopt;
  std::string stem = name.substr(0, dot);
  if (stem.empty() || stem.front() == '.' || !is_valid_utf8(stem)) return std::nullopt;
  return stem;
}

long long stat_seconds(const struct stat& info) {
  return info.st_mtim.tv_sec < 0 ? 0 : static_cast<long long>(info.st_mtim.tv_sec);
}

// The members a summary is made of; the rest of a document (its nodes and edges) is checked but not built.
constexpr std::array<std::string_view, 5> kSummaryKeys = {"title", "description", "tags", "cover_image", "inputs"};

struct ListedFile {
  std::string bytes;
  long long modified = 0;
};

// A regular file's bytes and last-write time, with a single fstat; none when it cannot be read, is a link out of
// the folder, is not a regular file (opened without blocking, so a FIFO never stalls the listing) or is past the
// flow load limit.
std::optional<ListedFile> read_listed_file(int dir_fd, const std::string& name, const std::filesystem::path& path) {
  auto opened = open_in_folder(dir_fd, name, path);
  if (!opened) return std::nullopt;
  const int fd = opened->get();
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (static_cast<std::uintmax_t>(info.st_size) > kDocumentReadLimit) return std::nullopt;
  ListedFile file;
  file.modified = stat_seconds(info);
  file.bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == file.bytes.size()) {
      if (used > kDocumentReadLimit) return std::nullopt;  // grew while being read
      file.bytes.resize(file.bytes.size() * 2);
    }
    const ssize_t got = ::read(fd, file.bytes.data() + used, file.bytes.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  file.bytes.resize(used);
  return file;
}

void apply_cover_rule(const Json& document, const std::string& id, const std::filesystem::path& covers_dir,
                      FlowFileSummary& summary) {
  auto cover = document_text(document, "cover_image");
  if (!cover || cover->empty()) return;
  if (*cover != kCoverMarker) {
    summary.cover_image = *cover;
    return;
  }
  summary.cover_auto = true;
  const auto image = covers_dir / (id + ".jpg");
  struct stat info {};
  if (::stat(image.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    summary.cover_image = path_text(image);
    summary.cover_version = stat_seconds(info);
  }
}

}  // namespace

std::vector<FlowFileSummary> scan_flow_dir(const std::filesystem::path& folder,
                                           const std::filesystem::path& covers_dir) {
  std::vector<FlowFileSummary> summaries;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) return summaries;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    auto id = listed_id(name);
    if (!id) continue;
    const auto path = folder / name;
    auto file = read_listed_file(::dirfd(dir.get()), name, path);
    if (!file) continue;
    // The reader checks every string as UTF-8 and refuses any other byte above ASCII, so this one pass stands
    // for the whole-file check a flow load makes.
    if (file->bytes.starts_with("\xEF\xBB\xBF")) continue;
    auto document = json::parse_members(file->bytes, kSummaryKeys);
    if (!document) continue;
    FlowFileSummary summary;
    summary.id = *id;
    summary.title = document_text(*document, "title");
    summary.description = document_text(*document, "description");
    summary.tags = read_flow_tags(*document);
    apply_cover_rule(*document, *id, covers_dir, summary);
    summary.modified_at = file->modified;
    summary.inputs = read_flow_inputs(*document);
    summary.file_path = path_text(path);
    summaries.push_back(std::move(summary));
  }
  return summaries;
}

std::vector<FlowFileSummary> list_flows(const FlowFolders& folders) {
  std::map<std::string, FlowFileSummary> by_id;
  if (folders.bundled_dir) {
    for (auto& summary : scan_flow_dir(*folders.bundled_dir, folders.covers_dir)) {
      auto key = summary.id;
      by_id.insert_or_assign(std::move(key), std::move(summary));
    }
  }
  for (auto& summary : scan_flow_dir(folders.user_dir, folders.covers_dir)) {
    auto key = summary.id;
    by_id.insert_or_assign(std::move(key), std::move(summary));
  }
  std::vector<FlowFileSummary> listed;
  listed.reserve(by_id.size());
  for (auto& [id, summary] : by_id) listed.push_back(std::move(summary));
  return listed;
}

}  // namespace corvane::flows
