// Catalogue entries: the flow store and its install manifest.
// Each family compiles in its own file, so no one file instantiates every record's reader and writer.

#include "types/record_catalog_parts.hpp"
#include "types/store_records.hpp"

namespace corvane::catalog_parts {

void add_store(std::vector<CatalogEntry>& out) {
  add_both<StoreFlowSummary>(out, "StoreFlowSummary");
  add_both<StoreFlowVersion>(out, "StoreFlowVersion");
  add_both<StoreFlowDetail>(out, "StoreFlowDetail");
  add_both<FlowUpdateInfo>(out, "FlowUpdateInfo");
  add_both<InstalledVersion>(out, "InstalledVersion");
  add_both<CheckUpdatesRequest>(out, "CheckUpdatesRequest");
  add_both<FlowWarning>(out, "FlowWarning");
  add_both<InstalledStoreFlow>(out, "InstalledStoreFlow");
  add_both<WorkerSaveResponse>(out, "WorkerSaveResponse");
  add_both<ValidateResponse>(out, "ValidateResponse");
  add_both<FlowBackup>(out, "FlowBackup");
  add_both<ManifestEntry>(out, "ManifestEntry");
  add_both<ListResponse>(out, "ListResponse");
  add_both<CheckUpdatesResponse>(out, "CheckUpdatesResponse");
  add_both<DownloadResponse>(out, "DownloadResponse");
  add_both<DownloadPreviewResponse>(out, "DownloadPreviewResponse");
  out.push_back(catalog_entry<InstallManifest>("InstallManifest"));
}

}  // namespace corvane::catalog_parts
