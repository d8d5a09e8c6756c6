/*
 * Requests the crash-report configuration, reads the address from the reply and keeps it in the
 * settings. A failed request or unreadable reply ends the work before the kept address is touched.
 */
#include "crash_report/crash_config.hpp"

#include "auth/server_address.hpp"
#include "auth/server_http.hpp"
#include "base/spawn.hpp"
#include "base/text.hpp"
#include "platform/http_client.hpp"
#include "state/lock_texts.hpp"
#include "state/settings_file.hpp"
#include "state/worker_state.hpp"
#include "types/account_records.hpp"
#include "types/json/json.hpp"

namespace corvane {

// The outer optional is empty when the body can't be read, the inner one when it was read but
// names no address. The caller keeps the old address in the first case and clears it in the
// second.
std::optional<std::optional<std::string>> read_crash_config_reply(std::string_view body) {
  auto config = json::read<ConfigResponse>(body);
  if (!config) return std::nullopt;
  if (config->dsn && !is_blank_text(*config->dsn)) return config->dsn;
  return std::optional<std::string>{};
}

bool keep_crash_dsn(WorkerState& state, const std::optional<std::string>& address) {
  {
    // The block releases the lock before save_settings runs, so the guard is not held during the
    // save. A poisoned guard counts as unchanged.
    auto kept = state.cached_sentry_dsn.lock(lock_text::cached_sentry_dsn);
    if (!kept) return false;
    if (**kept == address) return false;
    **kept = address;
  }
  (void)save_settings(state);
  return true;
}

void fetch_crash_reporting_config(WorkerState& state) {
  platform::HttpClientOptions options;
  options.total_timeout = kCrashConfigTimeout;
  platform::HttpClient client(options);
  platform::HttpRequest request;
  request.url = server_call_address(kCrashConfigPath);
  auto reply = send_server_request(client, request);
  if (!reply) return;
  auto address = read_crash_config_reply(reply->body);
  if (!address) return;
  keep_crash_dsn(state, *address);
}

void fetch_crash_reporting_config_task(std::shared_ptr<WorkerState> state) {
  // The captured shared_ptr keeps the state alive until the fetch ends, even if the caller lets go
  // earlier.
  spawn("crash-config", [state = std::move(state)] { fetch_crash_reporting_config(*state); });
}

}  // namespace corvane
