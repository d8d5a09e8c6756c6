/*
 * Ties each JSON key of the telemetry upload to a struct member. Each spec() builds its field list
 * on the first call, keeps it in a function-local static, whose initialisation C++ makes
 * thread-safe, and returns the same object from then on. The records nest, from upload to days to
 * flow rows to error rows, so writing an upload draws on all four.
 */
#include "telemetry/telemetry_records.hpp"

namespace corvane::json {

using namespace corvane;  // NOLINT: record names of this file

// The node type and node id are optional members; errors merged into the custom row have no node
// id.
const RecordSpec<TelemetryErrorRow>& RecordTraits<TelemetryErrorRow>::spec() {
  using R = TelemetryErrorRow;
  static const RecordSpec<R> s("TelemetryErrorRow",
                               {field("error_kind", &R::error_kind), field("node_type", &R::node_type),
                                field("node_id", &R::node_id), field("count", &R::count)});
  return s;
}

// The strings are the names the receiver sees. Renaming a C++ member leaves the JSON as it was,
// while changing a string or the order of the fields changes the output.
const RecordSpec<TelemetryFlowRow>& RecordTraits<TelemetryFlowRow>::spec() {
  using R = TelemetryFlowRow;
  static const RecordSpec<R> s("TelemetryFlowRow", {
                                                       field("flow", &R::flow),
                                                       field("kind", &R::kind),
                                                       field("flow_version", &R::flow_version),
                                                       field("runs", &R::runs),
                                                       field("ok", &R::ok),
                                                       field("failed", &R::failed),
                                                       field("cancelled", &R::cancelled),
                                                       field("total_duration_ms", &R::total_duration_ms),
                                                       field("errors", &R::errors),
                                                   });
  return s;
}

// The day is already text from format_day, so no date conversion takes place here.
const RecordSpec<TelemetryDay>& RecordTraits<TelemetryDay>::spec() {
  using R = TelemetryDay;
  static const RecordSpec<R> s("TelemetryDay", {field("day", &R::day), field("flows", &R::flows)});
  return s;
}

const RecordSpec<TelemetryUpload>& RecordTraits<TelemetryUpload>::spec() {
  using R = TelemetryUpload;
  static const RecordSpec<R> s("TelemetryUpload", {
                                                      field("schema", &R::schema),
                                                      field("device_id", &R::device_id),
                                                      field("app_version", &R::app_version),
                                                      field("worker_version", &R::worker_version),
                                                      field("os", &R::os),
                                                      field("arch", &R::arch),
                                                      field("days", &R::days),
                                                  });
  return s;
}

}  // namespace corvane::json
