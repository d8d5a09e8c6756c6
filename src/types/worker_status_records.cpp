/*
 * Builds the worker's status reply and ties the status and usage summary structs to their JSON
 * keys. The summary tables nest: a response holds days, a day holds flows and a flow holds errors,
 * and each level is described by its own spec. Every spec is a function-local static, built on the
 * first call and then shared by reference, so callers must not expect a fresh copy.
 */
#include "types/worker_status_records.hpp"

namespace corvane {

// The values are given by position, so this depends on `ok` being declared before `message` in the
// struct. With false the text is "Worker is not running".
WorkerStatusInfo make_worker_status_info(bool ok) {
  return WorkerStatusInfo{ok, ok ? kWorkerRunningMessage : kWorkerNotRunningMessage};
}

}  // namespace corvane

namespace corvane::json {

using namespace corvane;  // NOLINT: record names of this file

const RecordSpec<WorkerStatusInfo>& RecordTraits<WorkerStatusInfo>::spec() {
  using R = WorkerStatusInfo;
  static const RecordSpec<R> s("WorkerStatusInfo", {field("ok", &R::ok), field("message", &R::message)});
  return s;
}

const RecordSpec<WorkerStatusVersion>& RecordTraits<WorkerStatusVersion>::spec() {
  using R = WorkerStatusVersion;
  static const RecordSpec<R> s("WorkerStatusVersion", {field("version", &R::version)});
  return s;
}

const RecordSpec<WorkerSummaryError>& RecordTraits<WorkerSummaryError>::spec() {
  using R = WorkerSummaryError;
  // None of these fields is given a default here, unlike the lists in the tables below.
  static const RecordSpec<R> s("WorkerSummaryError", {
                                                         field("error_kind", &R::error_kind),
                                                         field("node_type", &R::node_type),
                                                         field("node_id", &R::node_id),
                                                         field("count", &R::count),
                                                     });
  return s;
}

const RecordSpec<WorkerSummaryFlow>& RecordTraits<WorkerSummaryFlow>::spec() {
  using R = WorkerSummaryFlow;
  // The keys repeat the member names, but they are separate strings: renaming a member leaves the
  // JSON key as it was. Only `errors` is given a default, an empty list. The counts are
  // independent values; nothing here ties `ok`, `failed` and `cancelled` to `runs`.
  static const RecordSpec<R> s("WorkerSummaryFlow", {
                                                        field("flow_id", &R::flow_id),
                                                        field("flow_name", &R::flow_name),
                                                        field("runs", &R::runs),
                                                        field("ok", &R::ok),
                                                        field("failed", &R::failed),
                                                        field("cancelled", &R::cancelled),
                                                        field("total_duration_ms", &R::total_duration_ms),
                                                        field("errors", &R::errors).or_default({}),
                                                    });
  return s;
}

const RecordSpec<WorkerSummaryDay>& RecordTraits<WorkerSummaryDay>::spec() {
  using R = WorkerSummaryDay;
  // `flows` defaults to an empty list, while `day` has no default.
  static const RecordSpec<R> s("WorkerSummaryDay", {
                                                       field("day", &R::day),
                                                       field("flows", &R::flows).or_default({}),
                                                   });
  return s;
}

const RecordSpec<WorkerSummaryResponse>& RecordTraits<WorkerSummaryResponse>::spec() {
  using R = WorkerSummaryResponse;
  static const RecordSpec<R> s("WorkerSummaryResponse", {field("days", &R::days).or_default({})});
  return s;
}

}  // namespace corvane::json
