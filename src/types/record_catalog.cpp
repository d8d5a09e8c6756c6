#include "types/record_catalog.hpp"

#include <mutex>

#include "types/account_records.hpp"
#include "types/flow_records.hpp"
#include "types/image_command_records.hpp"
#include "types/image_run_records.hpp"
#include "types/profile_records.hpp"
#include "types/queue_records.hpp"
#include "types/rest_api_records.hpp"
#include "types/store_records.hpp"
#include "types/worker_status_records.hpp"
#include "types/workflow_records.hpp"

namespace corvane {

namespace {

template <class T>
void add_both(std::vector<CatalogEntry>& out, const std::string& name) {
  out.push_back(catalog_entry<T>(name));
  out.push_back(catalog_entry<std::vector<T>>(name + "[]"));
}

std::vector<CatalogEntry> build() {
  std::vector<CatalogEntry> out;
  out.push_back(catalog_entry<nlohmann::json>("Value"));
  add_both<ProfileFingerprint>(out, "ProfileFingerprint");
  add_both<ProfileEntry>(out, "ProfileEntry");
  add_both<ProxyEntry>(out, "ProxyEntry");
  add_both<RestUpdateProfileFingerprintRequest>(out, "RestUpdateProfileFingerprintRequest");
  add_both<OpenBrowserInfo>(out, "OpenBrowserInfo");
  add_both<OpenProfileBrowserResult>(out, "OpenProfileBrowserResult");
  add_both<CheckRemoteBrowserResult>(out, "CheckRemoteBrowserResult");
  add_both<CloseBrowserWorkerResponse>(out, "CloseBrowserWorkerResponse");
  add_both<OpenRemoteBrowserWorkerRequest>(out, "OpenRemoteBrowserWorkerRequest");
  add_both<CloseRemoteBrowserWorkerRequest>(out, "CloseRemoteBrowserWorkerRequest");
  add_both<CheckRemoteBrowserWorkerRequest>(out, "CheckRemoteBrowserWorkerRequest");
  add_both<BrowserLaunchOptions>(out, "BrowserLaunchOptions");
  add_both<WorkflowStep>(out, "WorkflowStep");
  add_both<WorkflowDefinition>(out, "WorkflowDefinition");
  add_both<WorkflowTransferFile>(out, "WorkflowTransferFile");
  add_both<SaveWorkflowStepRequest>(out, "SaveWorkflowStepRequest");
  add_both<SaveWorkflowRequest>(out, "SaveWorkflowRequest");
  add_both<QueueTaskLogEntry>(out, "QueueTaskLogEntry");
  add_both<QueueTaskRecord>(out, "QueueTaskRecord");
  add_both<QueueSnapshot>(out, "QueueSnapshot");
  add_both<QueueDesktopNotification>(out, "QueueDesktopNotification");
  add_both<SaveQueueTaskRequest>(out, "SaveQueueTaskRequest");
  add_both<QueueTaskMoveRequest>(out, "QueueTaskMoveRequest");
  add_both<FlowInputDef>(out, "FlowInputDef");
  add_both<FlowFileSummary>(out, "FlowFileSummary");
  add_both<LibraryItem>(out, "LibraryItem");
  add_both<FlowDeleteResult>(out, "FlowDeleteResult");
  add_both<FlowImportResult>(out, "FlowImportResult");
  add_both<ImageRunWorkerRequest>(out, "ImageRunWorkerRequest");
  add_both<ImageBatchWorkerRequest>(out, "ImageBatchWorkerRequest");
  add_both<MultiProfileBatchWorkerRequest>(out, "MultiProfileBatchWorkerRequest");
  add_both<WorkerWhiskRunResponse>(out, "WorkerWhiskRunResponse");
  add_both<WorkerWhiskBatchItemResponse>(out, "WorkerWhiskBatchItemResponse");
  add_both<WorkerWhiskBatchRunResponse>(out, "WorkerWhiskBatchRunResponse");
  add_both<WorkerWorkflowProgressResponse>(out, "WorkerWorkflowProgressResponse");
  add_both<WorkerBatchStreamEvent>(out, "WorkerBatchStreamEvent");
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
  add_both<AccountProfile>(out, "AccountProfile");
  add_both<AuthResponseBody>(out, "AuthResponseBody");
  add_both<ConfigResponse>(out, "ConfigResponse");
  add_both<SubmitFeedbackResult>(out, "SubmitFeedbackResult");
  add_both<RestApiEndpoint>(out, "RestApiEndpoint");
  add_both<RestApiInfo>(out, "RestApiInfo");
  add_both<FlowRunResponse>(out, "FlowRunResponse");
  add_both<FlowJobRecord>(out, "FlowJobRecord");
  add_both<RestWorkflowRun>(out, "RestWorkflowRun");
  // Kept and written as free JSON: all ten keys, in key byte order.
  out.push_back(CatalogEntry{
      "RestWorkflowRunRequest",
      [](std::string_view text, json::Layout layout) -> Result<std::string> {
        auto r = json::read<RestWorkflowRunRequest>(text);
        if (!r) return fail(r.error());
        return json::write_value(serialize_rest_workflow_run_request(*r), layout);
      },
      [](const nlohmann::json& value, json::Layout layout) -> Result<std::string> {
        auto r = json::read_value<RestWorkflowRunRequest>(value);
        if (!r) return fail(r.error());
        return json::write_value(serialize_rest_workflow_run_request(*r), layout);
      },
  });
  add_both<WorkerStatusInfo>(out, "WorkerStatusInfo");
  add_both<WorkerStatusVersion>(out, "WorkerStatusVersion");
  add_both<WorkerSummaryError>(out, "WorkerSummaryError");
  add_both<WorkerSummaryFlow>(out, "WorkerSummaryFlow");
  add_both<WorkerSummaryDay>(out, "WorkerSummaryDay");
  add_both<WorkerSummaryResponse>(out, "WorkerSummaryResponse");
  add_both<WhiskRunRequest>(out, "WhiskRunRequest");
  add_both<WhiskBatchRunRequest>(out, "WhiskBatchRunRequest");
  add_both<MultiProfileBatchRunRequest>(out, "MultiProfileBatchRunRequest");
  add_both<ImageRunResult>(out, "ImageRunResult");
  add_both<ImageBatchItem>(out, "ImageBatchItem");
  add_both<ImageBatchResult>(out, "ImageBatchResult");
  add_both<ImageBatchProgress>(out, "ImageBatchProgress");
  add_both<ImageBatchProgressEvent>(out, "ImageBatchProgressEvent");
  out.push_back(catalog_entry<InstallManifest>("InstallManifest"));
  return out;
}

std::mutex& catalog_mutex() {
  static std::mutex m;
  return m;
}

std::vector<CatalogEntry>& catalog() {
  static std::vector<CatalogEntry> entries = build();
  return entries;
}

}  // namespace

const std::vector<CatalogEntry>& record_catalog() {
  std::lock_guard lock(catalog_mutex());
  return catalog();
}

const CatalogEntry* find_catalog_entry(std::string_view name) {
  std::lock_guard lock(catalog_mutex());
  for (const auto& entry : catalog()) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

void add_catalog_entry(CatalogEntry entry) {
  std::lock_guard lock(catalog_mutex());
  catalog().push_back(std::move(entry));
}

}  // namespace corvane
