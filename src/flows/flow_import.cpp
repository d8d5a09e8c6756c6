/*
 * Brings an outside flow file into the user folder, and relays to the worker the questions whether
 * a flow is valid and which node types exist. An import reads and checks the file locally, asks
 * the worker for its verdict, and only then picks a free id and writes under locks. Each worker
 * request follows a successful ensure_healthy. Reply bodies are parsed without a look at the HTTP
 * status, so a refusal can still give its reasons.
 */
#include "flows/flow_import.hpp"

#include <limits>
#include <vector>

#include "flows/flow_file_lock.hpp"
#include "flows/flow_text.hpp"

namespace corvane::flows {
namespace {

// Wraps the flow as {"flow": ...} on one line. The replace handler swaps bytes that are not UTF-8
// for U+FFFD, where the default handler would make dump throw.
std::string validate_body(const Json& flow) {
  Json body = Json::object();
  body["flow"] = flow;
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(parts[i]);
  }
  return out;
}

// The refusal for a reply that does not accept the flow, whatever the status it came with.
std::string rejection_text(const Json& reply) {
  // Only text entries count as reasons: "errors": ["a", 5, "b"] gives "a; b". With none, the plain
  // refusal is returned.
  std::vector<std::string> reasons;
  if (reply.is_object()) {
    if (auto errors = reply.find("errors"); errors != reply.end() && errors->is_array()) {
      for (const auto& item : *errors) {
        if (item.is_string()) reasons.push_back(item.get<std::string>());
      }
    }
  }
  if (!reasons.empty()) return "File flow không hợp lệ: " + join(reasons, "; ");
  return "File flow không hợp lệ.";
}

std::uint32_t warning_count(const Json& reply) {
  if (!reply.is_object()) return 0;
  auto warnings = reply.find("warnings");
  if (warnings == reply.end() || !warnings->is_array()) return 0;
  const auto count = warnings->size();
  // Clamped, since a bare cast would wrap a size past 32 bits to a small number.
  return count > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                           : static_cast<std::uint32_t>(count);
}

// Only a boolean true accepts: a missing "ok", 1 or "true" all count as a refusal.
bool accepted(const Json& reply) {
  if (!reply.is_object()) return false;
  auto ok = reply.find("ok");
  return ok != reply.end() && ok->is_boolean() && ok->get<bool>();
}

}  // namespace

Result<FlowImportResult> import_flow(const FlowFolders& folders, FlowWorker& worker, const std::string& path) {
  auto text = read_utf8_file(path);
  if (!text) return fail("Không đọc được file: " + text.error());
  auto document = parse_flow_json(*text);
  if (!document) return fail("File không phải JSON hợp lệ: " + document.error());
  if (!document->is_object()) return fail("File JSON phải là một object");
  // The id checks come before the worker is contacted, so a file without a usable id is refused
  // even when the worker is down.
  auto id_member = document->find("id");
  if (id_member == document->end() || !id_member->is_string()) return fail("File flow thiếu trường 'id'");
  const auto own_id = id_member->get<std::string>();
  if (!is_valid_flow_id(own_id)) return fail(std::string(kInvalidIdImportText));
  if (auto refused = flow_id_length_refusal(own_id)) return fail(*refused);

  if (auto healthy = worker.ensure_healthy(); !healthy) return fail(healthy.error());
  // Runs before a lock is taken, so a slow check does not hold up other writes to the folder. The
  // worker sees the flow under its own id; a new one is set only afterwards.
  auto reply = worker.post_json(worker.base_url() + "/runner/validate", validate_body(*document));
  if (!reply) return fail("Không gọi được worker để kiểm tra flow: " + reply.error());
  auto verdict = parse_flow_json(reply->body);
  if (!verdict) return fail("Không đọc được kết quả kiểm tra: " + verdict.error());
  if (!accepted(*verdict)) return fail(rejection_text(*verdict));
  const auto warnings = warning_count(*verdict);

  // The id is chosen and its file written under the folder's lock, so two imports never take the same free id.
  const auto choosing = lock_flow_file(folders.user_dir);
  // Either folder makes an id taken, so an import does not knowingly replace a user flow or hide a
  // bundled one: "intro" becomes "intro-import", then "intro-import-2".
  const bool renamed = flow_id_taken(folders, own_id);
  const auto flow_id = renamed ? next_free_flow_id(folders, own_id, "-import") : own_id;
  // Checked again because the suffix adds length: 193 characters plus "-import" is 200 and passes,
  // 194 gives 201 and is refused.
  if (auto refused = flow_id_length_refusal(flow_id)) return fail(*refused);
  (*document)["id"] = flow_id;
  auto stored = stored_flow_text(*document);
  if (!stored) return fail("Không tạo được nội dung flow: " + stored.error());
  const auto target = folders.user_dir / flow_file_name(flow_id);
  // Needed besides the folder lock because save_flow, save_flow_meta and delete_flow lock only the
  // file.
  const auto writing = lock_flow_file(target);
  if (auto written = write_flow_text(target, *stored); !written) {
    return fail("Không ghi được file flow: " + written.error());
  }
  return FlowImportResult{.flow_id = flow_id, .renamed = renamed, .warnings = warnings};
}

// Unlike in import_flow, a negative verdict is not a failure here: it is returned as the value.
// Failure means that the worker was not healthy, the request failed or the reply was not JSON.
Result<Json> validate_flow(FlowWorker& worker, const Json& flow) {
  if (auto healthy = worker.ensure_healthy(); !healthy) return fail(healthy.error());
  auto reply = worker.post_json(worker.base_url() + "/runner/validate", validate_body(flow));
  if (!reply) return fail("Failed to validate workflow: " + reply.error());
  auto value = parse_flow_json(reply->body);
  if (!value) return fail("Failed to parse validation response: " + value.error());
  return value;
}

// The shape of the reply is not inspected, so a JSON error body from the worker would also come
// back as the value.
Result<Json> list_node_types(FlowWorker& worker) {
  if (auto healthy = worker.ensure_healthy(); !healthy) return fail(healthy.error());
  auto reply = worker.get(worker.base_url() + "/runner/node-types");
  if (!reply) return fail("Failed to list node types: " + reply.error());
  auto value = parse_flow_json(reply->body);
  if (!value) return fail("Failed to parse node types: " + value.error());
  return value;
}

}  // namespace corvane::flows
