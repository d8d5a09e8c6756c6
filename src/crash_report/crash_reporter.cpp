/*
 * Ties the crash-report parts together for one process run. Initialisation parses the address,
 * starts the sender, prepares the crash writer and then handles envelopes left by earlier runs.
 * Until the started flag is set, setting a user or capturing an event does nothing. A captured
 * event gets the current user, passes the filter and is queued as an envelope; the address and the
 * user are shared under one mutex.
 */
#include "crash_report/crash_reporter.hpp"

#include <atomic>
#include <chrono>
#include <mutex>

#include "crash_report/before_send.hpp"
#include "crash_report/crash_writer.hpp"
#include "crash_report/dsn.hpp"
#include "crash_report/envelope.hpp"
#include "crash_report/sender.hpp"

namespace corvane {
namespace {

std::atomic<bool> init_called{false};
std::atomic<bool> started{false};
std::mutex reporter_mutex;  // guards the two below
std::string started_dsn;
nlohmann::json current_user;  // null when none

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Earlier runs' envelopes: half-written ones removed, whole ones sent (or deleted while the switch is off).
void queue_pending(const std::filesystem::path& dir, bool enabled) {
  std::error_code error;
  // A missing folder sets the error at construction, so the loop does not run.
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    const auto& path = it->path();
    if (path.extension() == ".tmp" || !enabled) {
      std::filesystem::remove(path, error);
      // The loop condition tests the same error code, so without this one file that can't be
      // removed would end the walk.
      error.clear();
    } else if (path.extension() == kPendingEnvelopeSuffix) {
      queue_pending_file(path);
    }
  }
}

}  // namespace

std::filesystem::path crash_pending_dir(const std::filesystem::path& app_data_dir) {
  return app_data_dir / "crash-reports" / "pending";
}

void init_crash_reporter(bool enabled, const std::optional<std::string>& address,
                         const std::filesystem::path& app_data_dir) {
  // The exchange lets just the first caller through, even when calls race. An absent or unparsable
  // address uses up that one chance too.
  if (init_called.exchange(true)) return;
  const std::string text = address.value_or("");
  if (text.empty()) return;
  auto dsn = parse_dsn(text);
  if (!dsn) return;
  // Set before started, so the first captured event already meets the chosen switch.
  crash_report_enabled_flag.store(enabled);
  {
    std::lock_guard<std::mutex> held(reporter_mutex);
    started_dsn = dsn->text;
  }
  start_envelope_sender(*dsn);
  // Set once the address is stored and the sender was started, because capture_event relies on
  // both as soon as it reads true.
  started.store(true);
  auto pending = crash_pending_dir(app_data_dir);
  (void)prepare_crash_writer(pending, dsn->text);
  queue_pending(pending, enabled);
}

bool crash_reporter_started() { return started.load(); }

void set_reporter_user(const std::optional<std::pair<std::string, std::string>>& user) {
  if (!started.load()) return;
  std::lock_guard<std::mutex> held(reporter_mutex);
  if (user) {
    current_user = nlohmann::json{{"id", user->first}, {"email", user->second}};
    // The replace handler turns invalid UTF-8 into U+FFFD, where the default handler would throw.
    set_crash_writer_user(current_user.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  } else {
    current_user = nullptr;
    set_crash_writer_user("");
  }
}

std::optional<std::string> capture_event(nlohmann::json event) {
  if (!started.load()) return std::nullopt;
  std::string dsn;
  {
    std::lock_guard<std::mutex> held(reporter_mutex);
    if (!current_user.is_null()) {
      event["user"] = current_user;
    } else {
      // A user the caller put into the event is dropped; the field comes from set_reporter_user
      // alone.
      event.erase("user");
    }
    // Copied so that filtering and building the envelope run without the lock.
    dsn = started_dsn;
  }
  if (!crash_report_before_send(event)) return std::nullopt;
  std::string id = event.value("event_id", std::string());
  queue_envelope(build_envelope(event, dsn, now_ms()));
  return id;
}

std::optional<std::string> capture_message(const std::string& message) {
  return capture_event(make_event("error", message));
}

bool flush_crash_reports(std::chrono::milliseconds limit) { return flush_envelopes(limit); }

}  // namespace corvane
