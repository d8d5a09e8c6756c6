/*
 * Gates and strips outgoing reports with two process-wide atomics, a switch and a counter.
 * Admission comes first, so a refused event is left untouched; an admitted one is edited in place
 * and may be sent when the answer is true.
 */
#include "crash_report/before_send.hpp"

#include "base/app_identity.hpp"

namespace corvane {

std::atomic<bool> crash_report_enabled_flag{false};
std::atomic<std::uint32_t> crash_report_event_count{0};

const std::string& crash_report_release() {
  static const std::string release = std::string("corvane-app@") + kAppVersion;
  return release;
}

bool crash_report_admit() {
  if (!crash_report_enabled_flag.load()) return false;
  // fetch_add answers the count before this call, so 0 to 19 pass and the twenty-first report is
  // the first refused.
  return crash_report_event_count.fetch_add(1) < kCrashReportRunLimit;
}

bool crash_report_before_send(nlohmann::json& event) {
  if (!crash_report_admit()) return false;
  // A non-object has no fields to strip, but it has already used one of the run's slots.
  if (!event.is_object()) return true;
  if (auto request = event.find("request"); request != event.end() && request->is_object()) {
    for (const char* key : {"url", "query_string", "data", "cookies"}) request->erase(key);
    for (const char* key : {"headers", "env"}) {
      if (request->contains(key)) (*request)[key] = nlohmann::json::object();
    }
  }
  if (event.contains("extra")) event["extra"] = nlohmann::json::object();
  if (auto crumbs = event.find("breadcrumbs"); crumbs != event.end()) {
    // An object keeps its form with an empty "values" list; anything else becomes a bare empty
    // list.
    if (crumbs->is_object()) {
      *crumbs = nlohmann::json{{"values", nlohmann::json::array()}};
    } else {
      *crumbs = nlohmann::json::array();
    }
  }
  return true;
}

void set_crash_report_enabled_flag(bool enabled) { crash_report_enabled_flag.store(enabled); }

}  // namespace corvane
