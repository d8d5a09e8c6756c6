/*
 * Installs a flow by downloading it, checking and if needed backing up the local copy, and handing
 * the new one to the worker, which does the writing. The file is then read back so that the
 * manifest records the hash of what is on disk. The checks, the save and the manifest update run
 * under the flow file's lock, in that order, so a refusal leaves the file and the manifest as they
 * were. A preview shares the download path but sends the flow to the worker's validation and
 * touches neither file nor manifest.
 */
#include "store/install.hpp"

#include <filesystem>

#include "auth/server_address.hpp"
#include "base/atomic_file.hpp"
#include "base/clock.hpp"
#include "base/text.hpp"
#include "flows/flow_file_lock.hpp"
#include "platform/sha256.hpp"
#include "state/worker_state.hpp"
#include "store/backups.hpp"
#include "store/install_manifest.hpp"
#include "store/store_client.hpp"
#include "types/json/json.hpp"
#include "worker/worker_client.hpp"
#include "worker/worker_guard.hpp"

namespace corvane {
namespace {

// The path is built from the raw slug, so the slug must have passed the slug rule already;
// install_store_flow sees to that.
StoreResult<DownloadResponse> fetch_download(const std::string& session, const std::string& slug,
                                             const std::optional<std::string>& version) {
  auto client = store_http_client(session);
  platform::HttpRequest request;
  request.url = server_call_address(store_download_path(slug, version));
  return send_store_request<DownloadResponse>(client, request);
}

// Whether the worker reports a run of the slug; any failure counts as none.
bool worker_runs_flow(const WorkerState& state, const std::string& slug) {
  auto client = build_worker_client(state);
  auto reply = client.get(worker_base_url(state) + "/runner/runs");
  if (!reply) return false;
  auto parsed = json::parse(reply->body);
  if (!parsed || !parsed->is_object()) return false;
  auto runs = parsed->find("runs");
  return runs != parsed->end() && runs->is_array() && has_active_run_for_flow(*runs, slug);
}

// Three outcomes: no reply is a network error, a status outside 200 to 299 is a rejection carrying
// the worker's trimmed body, and a 2xx is a success. The slug goes into the address unescaped and
// relies on the caller's check.
StoreResult<std::vector<FlowWarning>> save_through_worker(const WorkerState& state, const std::string& slug,
                                                          const nlohmann::json& flow, bool overwrite) {
  // The text has the form {"flow":{...},"overwrite":true}; the flow is serialised on its own and
  // placed between the fixed parts.
  std::string body = "{\"flow\":" + json::write_value(flow) + ",\"overwrite\":" + (overwrite ? "true" : "false") + "}";
  platform::HttpRequest request;
  request.method = "POST";
  request.url = worker_base_url(state) + "/runner/flows/" + slug;
  request.body = std::move(body);
  request.content_type = platform::kJsonContentType;
  auto client = build_worker_client(state);
  auto reply = client.send(request);
  if (!reply) return std::unexpected(StoreError::network("Worker: " + reply.error()));
  if (reply->status < 200 || reply->status > 299) {
    return std::unexpected(StoreError::worker_rejected(std::string(trim_text(reply->body))));
  }
  auto saved = json::read<WorkerSaveResponse>(reply->body);
  // The status already said the flow was saved, so a body that cannot be read costs the warnings
  // and does not fail the install.
  if (!saved) return std::vector<FlowWarning>{};
  return std::move(saved->warnings);
}

StoreResult<InstalledStoreFlow> install(WorkerState& state, const std::string& session, const std::string& slug,
                                        const std::optional<std::string>& version, bool overwrite) {
  auto download = fetch_download(session, slug, version);
  if (!download) return std::unexpected(std::move(download.error()));
  // The version comes from the reply, not from the request, which may have named none. The
  // reference stays valid because `download` lives until the function returns.
  const std::string& delivered = download->version;

  const InstallManifest manifest = read_install_manifest(state.store_manifest_path);
  const auto flow_file = store_flow_path(state.user_flows_dir, slug);
  // From the check of the current file to the record of the written one, no other writer of the file runs.
  const auto held = flows::lock_flow_file(flow_file);
  // With an error code, exists() answers false on a failed probe instead of throwing.
  std::error_code ec;
  const bool file_exists = std::filesystem::exists(flow_file, ec);
  const auto entry = manifest.find(slug);
  // A file with no manifest entry did not come from the store, so it is refused even when
  // overwrite is true. This check must stay first: after it, an existing file implies a valid
  // `entry`, which the backup step dereferences. An entry whose file is gone passes all these
  // checks and installs afresh.
  if (file_exists && entry == manifest.end()) return std::unexpected(StoreError::name_conflict(slug));
  // No hash is compared here: any installed copy needs overwrite to be replaced, changed or not.
  if (file_exists && !overwrite) return std::unexpected(StoreError::locally_modified());
  // Placed after the two local checks because it costs a call to the worker.
  if (file_exists && worker_runs_flow(state, slug)) return std::unexpected(StoreError::flow_running());
  if (file_exists) {
    auto current = read_file(flow_file);
    if (!current) return std::unexpected(StoreError::other(kUnreadableFlowForBackup + current.error()));
    // An equal hash means the file is still what the last install recorded, so there is nothing of
    // the user's to keep. Otherwise the backup is labelled with the installed version, not the one
    // about to arrive.
    if (platform::sha256_hex(*current) != entry->second.source_hash) {
      if (auto saved = backup_flow_file(state.user_flows_dir, slug, entry->second.version); !saved) {
        return std::unexpected(StoreError::other(saved.error()));
      }
    }
  }

  // Comes after the refusals, so an install that is turned down does not depend on a healthy
  // worker.
  if (auto healthy = ensure_worker_healthy(state); !healthy) return std::unexpected(StoreError::other(healthy.error()));
  auto warnings = save_through_worker(state, slug, download->flow, overwrite);
  if (!warnings) return std::unexpected(std::move(warnings.error()));

  // The worker decides the bytes it writes, and they may differ from the download in layout.
  // Hashing the download instead could make a fresh install look locally changed in
  // list_installed_store_flows.
  auto written = read_file(flow_file);
  if (!written) {
    return std::unexpected(StoreError::other("Đọc lại file flow sau khi cài thất bại: " + written.error()));
  }
  const auto installed_at = now_unix_seconds();  // one reading: the answer says what the manifest recorded
  ManifestEntry recorded{slug, delivered, installed_at, platform::sha256_hex(*written)};
  if (auto upserted = upsert_install_manifest(state.store_manifest_path, slug, recorded); !upserted) {
    return std::unexpected(StoreError::other(upserted.error()));
  }
  // The slug doubles as the flow id, and false says the copy is unmodified, since its hash was
  // just taken.
  return InstalledStoreFlow{slug, slug, delivered, installed_at, false, std::move(*warnings)};
}

}  // namespace

bool has_active_run_for_flow(const nlohmann::json& runs, const std::string& slug) {
  if (!runs.is_array()) return false;
  for (const auto& run : runs) {
    if (!run.is_object()) continue;
    auto id = run.find("flow_id");
    auto status = run.find("status");
    // get_ref throws on a value of another type, so both fields are checked to be strings first;
    // an incomplete run is skipped rather than ending the search.
    if (id == run.end() || status == run.end() || !id->is_string() || !status->is_string()) continue;
    const auto& text = status->get_ref<const std::string&>();
    if (id->get_ref<const std::string&>() == slug && (text == "running" || text == "queued")) return true;
  }
  return false;
}

// For example, slug "demo" with version "1.0+b" gives
// "/api/store/flows/demo/download?version=1.0%2Bb". The slug is not encoded, so callers check it
// beforehand.
std::string store_download_path(const std::string& slug, const std::optional<std::string>& version) {
  std::string path = "/api/store/flows/" + slug + "/download";
  if (version) path += "?version=" + percent_encode(*version);
  return path;
}

Result<InstalledStoreFlow> install_store_flow(WorkerState& state, const std::string& slug,
                                              const std::optional<std::string>& version, bool overwrite) {
  // The session is checked before the slug, so a caller who is not signed in gets that answer even
  // for a bad slug.
  auto session = require_store_session();
  if (!session) return fail(session.error());
  if (!is_valid_store_slug(slug)) return fail(kInvalidSlugText);
  auto installed = install(state, *session, slug, version, overwrite);
  if (!installed) return fail(fmt_store_error(installed.error()));
  return std::move(*installed);
}

Result<std::vector<FlowWarning>> store_preview_update(WorkerState& state, const std::string& slug,
                                                      const std::string& version) {
  auto session = require_store_session();
  if (!session) return fail(session.error());
  if (!is_valid_store_slug(slug)) return fail(kInvalidSlugText);
  auto client = store_http_client(*session);
  platform::HttpRequest download;
  download.url = server_call_address(store_download_path(slug, version));
  auto flow = send_store_request<DownloadPreviewResponse>(client, download);
  if (!flow) return fail(fmt_store_error(flow.error()));
  // The worker is needed only for the check, so a failed download is reported without involving
  // it.
  if (auto healthy = ensure_worker_healthy(state); !healthy) return fail(healthy.error());

  platform::HttpRequest check;
  check.method = "POST";
  check.url = worker_base_url(state) + "/runner/validate";
  check.body = "{\"flow\":" + json::write_value(flow->flow) + "}";
  check.content_type = platform::kJsonContentType;
  auto worker = build_worker_client(state);
  auto reply = worker.send(check);
  if (!reply) return fail(fmt_store_error(StoreError::network("Worker: " + reply.error())));
  auto checked = json::read<ValidateResponse>(reply->body);
  if (!checked) return fail("Không đọc được kết quả kiểm tra flow của worker: " + checked.error());
  return std::move(checked->warnings);
}

}  // namespace corvane
