/*
 * Handles flow files over HTTP, with the flows functions doing the folder and file work. An id is
 * checked before it becomes part of a file name; for duplication the check is left to
 * duplicate_flow. Reading looks through all the flow folders, while saving and deleting build
 * their path from the user folder alone, so they don't touch a built-in file. Both hold the file's
 * lock while they change it.
 */
#include "rest_api/flow_file_routes.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "flows/flow_document.hpp"
#include "flows/flow_file_lock.hpp"
#include "flows/flow_files.hpp"
#include "flows/flow_listing.hpp"
#include "flows/flow_state.hpp"
#include "flows/flow_text.hpp"
#include "rest_api/error_response.hpp"
#include "rest_api/request_body.hpp"
#include "state/worker_state.hpp"
#include "types/flow_records.hpp"
#include "types/json/json.hpp"

namespace corvane {
namespace {

using flows::Json;

HttpResponse invalid_id() { return make_error_response(400, std::string(flows::kInvalidIdText)); }

}  // namespace

HttpResponse rest_list_flows(const RestContext& context, const HttpRequest&) {
  return json_response(200, *flows::list_flows_text(flows::flow_folders(*context.worker)));
}

HttpResponse rest_get_flow(const RestContext& context, const HttpRequest& request) {
  const std::string& id = request.params.at("id");
  if (!flows::is_valid_flow_id(id)) return invalid_id();
  auto path = flows::find_flow_file(flows::flow_folders(*context.worker), id);
  if (!path) return make_error_response(404, "Flow not found: " + id);
  auto text = flows::read_stored_flow(*path);
  if (!text) return make_error_response(500, "Read error: " + text.error());
  auto document = flows::parse_flow_json(*text);
  // The request was valid and the stored file is at fault, hence 500 and not 400.
  if (!document) return make_error_response(500, "Parse error: " + document.error());
  // The answer is written from the parsed value, so its spacing may differ from the file's.
  return json_response(200, json::write(*document));
}

HttpResponse rest_save_flow(const RestContext& context, const HttpRequest& request) {
  auto document = read_json_body<Json>(request);
  if (!document) return document.error();
  auto id = document->is_object() ? document->find("id") : document->end();
  // The object test comes first, so an array or a bare string as body gets the same 400 as a
  // missing id or one that isn't text, such as {"id":7}.
  if (!document->is_object() || id == document->end() || !id->is_string()) {
    return make_error_response_str(400, "Flow JSON must have an 'id' field");
  }
  const auto flow_id = id->get<std::string>();
  if (!flows::is_valid_flow_id(flow_id)) return invalid_id();
  auto text = flows::stored_flow_text(*document);
  if (!text) return make_error_response(500, "Serialize error: " + text.error());
  const auto path = context.worker->user_flows_dir / flows::flow_file_name(flow_id);
  // The length limit holds for new files only: a flow already stored under an overlong id can
  // still be saved, while a new one with that id gets 400.
  if (auto refused = flows::flow_id_length_refusal(flow_id); refused && !flows::path_exists(path)) {
    return make_error_response(400, *refused);
  }
  // The lock is held until `held` goes out of scope at return, so it needs a name; an unnamed
  // result would be destroyed before the write.
  const auto held = flows::lock_flow_file(path);
  if (auto written = flows::write_flow_text(path, *text); !written) {
    return make_error_response(500, "Write error: " + written.error());
  }
  Json answer{{"id", flow_id}, {"ok", true}, {"path", path_text(path)}};
  return json_response(200, json::write(answer));
}

HttpResponse rest_delete_flow(const RestContext& context, const HttpRequest& request) {
  const std::string& id = request.params.at("id");
  if (!flows::is_valid_flow_id(id)) return make_error_response(400, std::string(flows::kInvalidIdMetaText));
  const auto path = context.worker->user_flows_dir / flows::flow_file_name(id);
  const auto held = flows::lock_flow_file(path);
  // A missing file counts as deleted, so a repeated DELETE also gets 200. The existence test runs
  // under the lock, together with the removal it decides.
  if (flows::path_exists(path) && ::unlink(path.c_str()) != 0) {
    return make_error_response(500, std::string("Delete error: ") + std::strerror(errno));
  }
  return json_response(200, R"({"ok":true})");
}

HttpResponse rest_duplicate_flow(const RestContext& context, const HttpRequest& request) {
  auto copy = flows::duplicate_flow(flows::flow_folders(*context.worker), request.params.at("id"));
  // The status comes from the words of the error: a text with "not found" gives 404, and one
  // without a known phrase gives 500. Rewording the errors of duplicate_flow can therefore change
  // the status callers see.
  if (!copy) return error_response_for_message(copy.error());
  return json_response(200, json::write(Json{{"id", *copy}, {"ok", true}}));
}

std::vector<RouteRow> flow_file_routes() {
  return {
      {"GET", "/api/v1/flows", RouteGroup::management, BodyKind::none, rest_list_flows},
      {"POST", "/api/v1/flows", RouteGroup::management, BodyKind::json, rest_save_flow},
      {"GET", "/api/v1/flows/:id", RouteGroup::management, BodyKind::none, rest_get_flow},
      {"PUT", "/api/v1/flows/:id", RouteGroup::management, BodyKind::json, rest_save_flow},
      {"DELETE", "/api/v1/flows/:id", RouteGroup::management, BodyKind::none, rest_delete_flow},
      {"POST", "/api/v1/flows/:id/duplicate", RouteGroup::management, BodyKind::none, rest_duplicate_flow},
  };
}

}  // namespace corvane
