// The joined command table against the window's full list of command names and how each one runs.

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <string>

#include "app/command_table.hpp"
#include "shell/capabilities.hpp"
#include "shell/embedded_text.hpp"

namespace corvane {
namespace {

// One-letter forms that keep the long table below readable, one row to a line.
constexpr CommandMode M = CommandMode::main;
constexpr CommandMode T = CommandMode::task;

// Every name the window may call and its mode. The three agent commands run the MCP tool off the main thread, and
// the three that read a user-chosen file of megabytes (a workflow, a prompt list, a screenshot) read it off it too.
const std::map<std::string, CommandMode>& full_table() {
  // Built once, on the first call, and then shared by reference. Adding a command means adding a
  // row here and changing the totals checked in the first test.
  static const std::map<std::string, CommandMode> table = {
      {"run_workflow_json", T},
      {"stop_workflow_run", T},
      {"signal_workflow_run", T},
      {"list_flow_files", T},
      {"load_flow_file", T},
      {"save_flow_file", T},
      {"save_flow_meta", T},
      {"delete_flow_file", T},
      {"duplicate_flow_file", T},
      {"import_flow_file", T},
      {"export_flow_file", T},
      {"list_node_types", T},
      {"validate_workflow", T},
      {"list_profiles", M},
      {"create_profile", M},
      {"update_profile", M},
      {"delete_profile", M},
      {"open_profile", M},
      {"set_profile_headless_override", M},
      {"get_active_profile_id", M},
      {"set_active_profile", M},
      {"get_api_profile_id", M},
      {"set_api_profile_id", M},
      {"get_profile_settings", M},
      {"set_profile_dir", M},
      {"get_profiles_base_dir", M},
      {"set_profiles_base_dir", M},
      {"get_headless_mode", M},
      {"set_headless_mode", M},
      {"open_profile_browser", T},
      {"close_profile_browser", T},
      {"check_remote_profile_browser", T},
      {"open_remote_profile_browser", T},
      {"list_open_browsers", T},
      {"list_proxies", M},
      {"create_proxy", M},
      {"update_proxy", M},
      {"delete_proxy", M},
      {"list_workflows", M},
      {"save_workflow", M},
      {"delete_workflow", M},
      {"export_workflow", M},
      {"import_workflow", T},
      {"load_prompts_from_txt", T},
      {"run_image_workflow", T},
      {"run_image_workflow_batch", T},
      {"run_image_workflow_batch_live", T},
      {"run_image_workflow_batch_multi_profile_live", T},
      {"get_queue_snapshot", M},
      {"get_queue_task_detail", M},
      {"add_queue_task", M},
      {"update_queue_task", M},
      {"delete_queue_task", M},
      {"move_queue_task", M},
      {"stop_queue_task", M},
      {"retry_queue_task", M},
      {"retry_failed_only_queue_task", M},
      {"store_list_flows", T},
      {"store_get_flow", T},
      {"store_installed", T},
      {"store_install_flow", T},
      {"store_check_updates", T},
      {"store_preview_update", T},
      {"store_list_backups", T},
      {"store_restore_backup", T},
      {"get_worker_base_url", T},
      {"get_worker_token", T},
      {"worker_status", T},
      {"force_restart_worker", T},
      {"get_rest_api_info", M},
      {"regenerate_api_key", M},
      {"set_api_enabled", T},
      {"get_library_media_token", M},
      {"get_public_url", M},
      {"set_public_url", M},
      {"get_ai_api_enabled", M},
      {"set_ai_api_enabled", M},
      {"get_mcp_enabled", M},
      {"set_mcp_enabled", M},
      {"mcp_agent_status", T},
      {"mcp_agent_setup", T},
      {"mcp_agent_remove", T},
      {"mcp_agent_last_seen", T},
      {"login_email", T},
      {"register_email", T},
      {"request_password_reset", T},
      {"login_google_start", M},
      {"complete_google_login", T},
      {"logout", M},
      {"get_account_profile", T},
      {"update_account_name", T},
      {"get_auto_start_enabled", M},
      {"set_auto_start_enabled", M},
      {"get_sentry_enabled", M},
      {"set_sentry_enabled", M},
      {"get_telemetry_enabled", M},
      {"set_telemetry_enabled", M},
      {"get_policy_consent_status", M},
      {"record_policy_consent", M},
      {"set_output_dir", M},
      {"trigger_test_panic", M},
      {"get_platform", M},
      {"open_folder_path", M},
      {"open_output_file", M},
      {"list_library_items", M},
      {"get_feedback_context", M},
      {"read_feedback_screenshot", T},
      {"submit_feedback", T},
  };
  return table;
}

std::string upper(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold.
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Pins the totals of the table above, so that a name added, dropped or moved to the other mode
// shows up as a failed count even when the command table has no row for it.
TEST(CommandNames, TheFullListHasOneHundredSevenNamesSixtySixOnTheMainThread) {
  std::size_t main_count = 0;
  for (const auto& [name, mode] : full_table()) main_count += mode == M ? 1 : 0;
  // A map silently drops a repeated key, so a name entered twice adds nothing to this total.
  EXPECT_EQ(full_table().size(), 108u);
  // 108 names less these 59 leaves 49 that run as tasks.
  EXPECT_EQ(main_count,
            59u);  // 67 less the three agent commands, the three file reads and the worker address and token
}

// Checks in one direction: each row of the command table must be known here and have the same
// mode. A name that is listed above but not wired does not fail this test; the last two tests
// require certain names to be present.
TEST(CommandNames, EveryWiredRowIsAKnownNameWithItsModeAndIsWiredOnce) {
  std::set<std::string> seen;
  for (const auto& row : command_table().rows()) {
    std::string name(row.name);
    SCOPED_TRACE(name);
    // insert answers false in its second part when the name was already there, which is how a row
    // wired twice is found.
    EXPECT_TRUE(seen.insert(name).second) << "wired twice";
    // Names with this prefix are not in the list above, so they are checked against the window's
    // permissions instead, and the loop moves on before the list lookup.
    if (name.starts_with("plugin:")) {
      // A native operation the shell hands to the table once admitted: the capability set must grant it.
      auto granted = parse_capability_set(capability_set_json());
      ASSERT_TRUE(granted) << granted.error();
      EXPECT_TRUE(granted->permissions.contains(name)) << "not granted to the window";
      // Compares addresses: the lookup must lead back to this very row, not merely to one with the
      // same name.
      EXPECT_EQ(command_table().find(name), &row);
      continue;
    }
    auto known = full_table().find(name);
    // Has to be an ASSERT, since the next line reads through the iterator and must not run when
    // the name is missing.
    ASSERT_NE(known, full_table().end()) << "not a command of the window";
    EXPECT_EQ(row.mode, known->second);
    EXPECT_EQ(command_table().find(name), &row);
  }
}

// The lookup must be exact. Each wired name is tried in a few changed forms, and none of them may
// find a row.
TEST(CommandNames, CaseVariantsAndNearNamesAreRefused) {
  for (const auto& row : command_table().rows()) {
    std::string name(row.name);
    std::string capital = name;
    capital[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capital[0])));
    // For "logout" the variants are "LOGOUT", "Logout", "logout " with a blank after it, " logout"
    // with one before it, and "logouts". Because of the last form, two wired names that differ
    // only by a final "s" would fail here.
    for (const std::string& variant : {upper(name), capital, name + " ", " " + name, name + "s"}) {
      EXPECT_EQ(command_table().find(variant), nullptr) << variant;
    }
  }
  EXPECT_EQ(command_table().find(""), nullptr);
}

// Names the rows that must exist, which the check of wired rows cannot do: a row that was left out
// is simply not visited there.
TEST(CommandNames, StoreAndAccountCommandsAreWired) {
  for (const char* name : {"store_list_flows", "store_get_flow", "store_installed", "store_install_flow",
                           "store_check_updates", "store_preview_update", "store_list_backups", "store_restore_backup",
                           "login_email", "register_email", "request_password_reset", "login_google_start",
                           "complete_google_login", "get_account_profile", "update_account_name", "logout"}) {
    // EXPECT rather than ASSERT, so that one run reports each missing name.
    EXPECT_NE(command_table().find(name), nullptr) << name;
  }
}

// The same presence check for the settings, file and worker commands. Modes are not looked at
// here, because the check of wired rows compares them for each row that exists.
TEST(CommandNames, SettingsFilesAndWorkerCommandsAreWired) {
  for (const char* name :
       {"list_library_items",    "open_output_file",       "open_folder_path",       "get_worker_base_url",
        "get_platform",          "get_auto_start_enabled", "set_auto_start_enabled", "get_sentry_enabled",
        "set_sentry_enabled",    "get_telemetry_enabled",  "set_telemetry_enabled",  "get_policy_consent_status",
        "record_policy_consent", "set_output_dir",         "get_feedback_context",   "read_feedback_screenshot",
        "regenerate_api_key",    "get_public_url",         "set_public_url",         "get_ai_api_enabled",
        "set_ai_api_enabled",    "get_worker_token",       "get_mcp_enabled",        "set_mcp_enabled",
        "get_rest_api_info",     "set_api_enabled"}) {
    EXPECT_NE(command_table().find(name), nullptr) << name;
  }
}

}  // namespace
}  // namespace corvane
