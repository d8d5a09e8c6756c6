#pragma once
// Flow-store records: catalogue, flow page, versions, updates, warnings, backups and the install manifest.
// snake_case keys; times are Unix seconds.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "types/json/record.hpp"

namespace corvane {

struct StoreFlowSummary {
  std::string slug;
  std::string name;
  std::optional<std::string> description;
  std::string category;
  std::string latest_version;
  std::string updated_at;
  std::optional<std::string> cover_image_url;
};

struct StoreFlowVersion {
  std::string version;
  std::optional<std::string> changelog;
  std::string published_at;
};

struct StoreFlowDetail {
  std::string slug;
  std::string name;
  std::optional<std::string> description;
  std::string category;
  std::string updated_at;
  std::vector<StoreFlowVersion> versions;
  std::optional<std::string> cover_image_url;
};

struct FlowUpdateInfo {
  std::string slug;
  std::string latest_version;
  std::optional<std::string> changelog;
  std::string published_at;
};

struct InstalledVersion {
  std::string slug;
  std::string version;
};

// Body of the update check.
struct CheckUpdatesRequest {
  std::vector<InstalledVersion> flows;
};

// One finding of the worker's flow check.
struct FlowWarning {
  std::string code;
  std::string message;
  std::string hint;
  std::optional<std::string> node_id;
};

struct InstalledStoreFlow {
  std::string slug;
  std::string flow_id;
  std::string version;
  std::uint64_t installed_at = 0;
  bool locally_modified = false;
  std::vector<FlowWarning> warnings;
};

// The worker's reply to saving a flow.
struct WorkerSaveResponse {
  std::vector<FlowWarning> warnings;
};

// The worker's reply to checking a flow.
struct ValidateResponse {
  std::vector<FlowWarning> warnings;
};

struct FlowBackup {
  std::string slug;
  std::string version;
  std::uint64_t backed_up_at = 0;
  std::string path;
};

struct ManifestEntry {
  std::string flow_id;
  std::string version;
  std::uint64_t installed_at = 0;
  std::string source_hash;
};

// "store-installed.json": slug to entry, written in slug byte order (pretty); a repeated slug keeps the later one.
using InstallManifest = std::map<std::string, ManifestEntry>;

// The catalogue reply.
struct ListResponse {
  std::vector<StoreFlowSummary> flows;
};

// The update-check reply.
struct CheckUpdatesResponse {
  std::vector<FlowUpdateInfo> updates;
};

// The download reply for an install: both keys required; "flow" may be any value, null included.
struct DownloadResponse {
  std::string version;
  nlohmann::json flow;
};

// The download reply for a preview: "flow" alone.
struct DownloadPreviewResponse {
  nlohmann::json flow;
};

}  // namespace corvane

CORVANE_RECORD(StoreFlowSummary)
CORVANE_RECORD(StoreFlowVersion)
CORVANE_RECORD(StoreFlowDetail)
CORVANE_RECORD(FlowUpdateInfo)
CORVANE_RECORD(InstalledVersion)
CORVANE_RECORD(CheckUpdatesRequest)
CORVANE_RECORD(FlowWarning)
CORVANE_RECORD(InstalledStoreFlow)
CORVANE_RECORD(WorkerSaveResponse)
CORVANE_RECORD(ValidateResponse)
CORVANE_RECORD(FlowBackup)
CORVANE_RECORD(ManifestEntry)
CORVANE_RECORD(ListResponse)
CORVANE_RECORD(CheckUpdatesResponse)
CORVANE_RECORD(DownloadResponse)
CORVANE_RECORD(DownloadPreviewResponse)
