#pragma once
// The crash reporter of this run: started once from the saved switch and the kept address, then capturing
// events through the before-send filter, with the account as their user.

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

namespace corvane {

// app-data/crash-reports/pending: envelopes written by the fatal path, sent at the next start.
std::filesystem::path crash_pending_dir(const std::filesystem::path& app_data_dir);

// Main thread, once per run (later calls do nothing). No address, a blank one, or one that does not read as a
// DSN (plain http only for loopback): no reporter, the flag untouched. Otherwise sets the flag to `enabled`,
// starts the sender, installs the fatal path and queues the pending envelopes of earlier runs (deleted instead
// while the switch is off).
void init_crash_reporter(bool enabled, const std::optional<std::string>& address,
                         const std::filesystem::path& app_data_dir);

// Any thread. Whether init_crash_reporter started a reporter in this run.
bool crash_reporter_started();

// Any thread. Sets (id, e-mail) as the user of later reports, or clears it; nothing without a reporter.
void set_reporter_user(const std::optional<std::pair<std::string, std::string>>& user);

// Any thread; returns at once. Attaches the user, passes the event through crash_report_before_send and queues
// its envelope. Answers the event id, or none when there is no reporter or the filter dropped it.
std::optional<std::string> capture_event(nlohmann::json event);

// Any thread. An "error" event with `message`, captured.
std::optional<std::string> capture_message(const std::string& message);

// Any thread. Waits up to `limit` for the queued envelopes to be sent.
bool flush_crash_reports(std::chrono::milliseconds limit);

}  // namespace corvane
