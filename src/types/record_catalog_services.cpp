// Catalogue entries: the account, the REST API and the worker status.
// Each family compiles in its own file, so no one file instantiates every record's reader and writer.

#include "types/account_records.hpp"
#include "types/record_catalog_parts.hpp"
#include "types/rest_api_records.hpp"
#include "types/worker_status_records.hpp"

namespace corvane::catalog_parts {

void add_services(std::vector<CatalogEntry>& out) {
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
}

}  // namespace corvane::catalog_parts
