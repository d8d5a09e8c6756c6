#pragma once
// The records the flow operations answer, from the shared record module, and their JSON texts.

#include <string>
#include <vector>

#include "types/flow_records.hpp"
#include "types/json/json.hpp"

namespace corvane::flows {

using corvane::FlowDeleteResult;
using corvane::FlowFileSummary;
using corvane::FlowImportResult;
using corvane::FlowInputDef;

// Compact JSON texts, camelCase keys in declaration order.
inline std::string write_record(const FlowFileSummary& value) { return json::write(value); }
inline std::string write_record(const std::vector<FlowFileSummary>& value) { return json::write(value); }
inline std::string write_record(const FlowDeleteResult& value) { return json::write(value); }
inline std::string write_record(const FlowImportResult& value) { return json::write(value); }

}  // namespace corvane::flows
