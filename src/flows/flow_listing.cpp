#include "flows/flow_listing.hpp"

#include <dirent.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "flows/flow_document.hpp"
#include "flows/flow_text.hpp"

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
  std::error_code error;
  if (std::filesystem::is_regular_file(image, error)) {
    summary.cover_image = path_text(image);
    summary.cover_version = modified_seconds(image);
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
    auto text = read_utf8_file(path);
    if (!text) continue;
    auto document = parse_flow_json(*text);
    if (!document) continue;
    FlowFileSummary summary;
    summary.id = *id;
    summary.title = document_text(*document, "title");
    summary.description = document_text(*document, "description");
    summary.tags = read_flow_tags(*document);
    apply_cover_rule(*document, *id, covers_dir, summary);
    summary.modified_at = modified_seconds(path);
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
