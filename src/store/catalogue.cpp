/*
 * Sends the catalogue queries and turns a StoreError into the text the caller shows. The list and
 * the single flow read the session as optional, while the update check stops without one. In each
 * function the reply record is moved out of the local result, with cover addresses made absolute
 * for the two browsing calls.
 */
#include "store/catalogue.hpp"

#include "auth/server_address.hpp"
#include "auth/server_http.hpp"
#include "store/install_manifest.hpp"
#include "store/store_client.hpp"

namespace corvane {
namespace {

platform::HttpRequest get_request(std::string url) {
  platform::HttpRequest request;
  request.url = std::move(url);
  return request;
}

}  // namespace

Result<std::vector<StoreFlowSummary>> store_list_flows() {
  auto client = store_http_client(optional_store_session());
  auto list = send_store_request<ListResponse>(client, get_request(server_call_address(kStoreFlowsPath)));
  if (!list) return fail(fmt_store_error(list.error()));
  return absolutize_cover_urls(std::move(list->flows));
}

Result<StoreFlowDetail> store_get_flow(const std::string& slug) {
  const std::string session = optional_store_session();
  // The slug is appended to the path unencoded below, so it must pass the slug rule first; that
  // rule admits no "/", "?" or "%", which keeps it one path segment.
  if (auto valid = validate_store_slug(slug); !valid) return fail(fmt_store_error(valid.error()));
  auto client = store_http_client(session);
  auto detail = send_store_request<StoreFlowDetail>(
      client, get_request(server_call_address(std::string(kStoreFlowsPath) + "/" + slug)));
  if (!detail) return fail(fmt_store_error(detail.error()));
  detail->cover_image_url = absolutize_store_url(detail->cover_image_url);
  return std::move(*detail);
}

Result<std::vector<FlowUpdateInfo>> store_check_updates(const std::filesystem::path& manifest_path) {
  auto session = require_store_session();
  if (!session) return fail(session.error());
  const InstallManifest manifest = read_install_manifest(manifest_path);
  if (manifest.empty()) return std::vector<FlowUpdateInfo>{};
  CheckUpdatesRequest body;
  // The map key is what gets sent as the slug; the entry supplies just the installed version.
  for (const auto& [slug, entry] : manifest) body.flows.push_back({slug, entry.version});
  auto client = store_http_client(*session);
  auto updates = send_store_request<CheckUpdatesResponse>(
      client, server_json_post(server_call_address(kCheckUpdatesPath), json::write(body)));
  if (!updates) return fail(fmt_store_error(updates.error()));
  return std::move(updates->updates);
}

}  // namespace corvane
