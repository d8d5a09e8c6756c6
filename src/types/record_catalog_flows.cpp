// Catalogue entries: flow files, the library and the worker's image-run requests and answers.
// Each family compiles in its own file, so no one file instantiates every record's reader and writer.

#include "types/flow_records.hpp"
#include "types/image_run_records.hpp"
#include "types/record_catalog_parts.hpp"

namespace corvane::catalog_parts {

void add_flows(std::vector<CatalogEntry>& out) {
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
}

}  // namespace corvane::catalog_parts
