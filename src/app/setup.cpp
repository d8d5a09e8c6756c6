#include "app/setup.hpp"

#include <cstdio>

#include "app/seed_flows.hpp"
#include "rest_api/rest_api_state.hpp"
#include "state/private_data_folders.hpp"
#include "state/worker_state.hpp"

namespace corvane {

TrayConfig main_tray_config() {
  TrayConfig config;
  config.id = "main-tray";
  config.items = {{"show", "Mở Zodedaz"}, {"quit", "Thoát"}};
  config.tooltip = "Zodedaz";
  config.use_default_icon = true;
  config.menu_on_left_click = false;
  config.show_item_id = "show";
  return config;
}

void register_url_schemes(AppHandle& app) {
  if (auto registered = app.register_deep_link_schemes(); !registered) {
    std::fprintf(stderr, "deep-link register_all failed: %s\n", registered.error().c_str());
  }
}

Status setup_app(AppHandle& app, const SetupSteps& steps) {
  // 1. The shared state; nothing is registered or started when it fails.
  auto built = steps.build_worker_state();
  if (!built) return fail(built.error());
  std::shared_ptr<WorkerState> state = std::move(*built);

  // 2. Built-in flows the user's folder lacks.
  seed_builtin_flows(steps.bundled_flows_dir ? steps.bundled_flows_dir(*state) : std::nullopt, state->user_flows_dir);

  // 3. The local HTTP API state.
  std::shared_ptr<RestApiState> api = steps.build_rest_api_state ? steps.build_rest_api_state() : nullptr;

  // 4. Register WorkerState; the asset protocol serves the flow covers, the media folder and the output library.
  app.states().manage(state);
  app.set_asset_scope(
      {state->flow_covers_dir, state->app_data_dir / "media", state->output_dir.read_or(state->default_output_dir)});
  app.set_asset_private_folders([weak = std::weak_ptr<WorkerState>(state)] {
    auto held = weak.lock();
    return held ? private_data_folders(*held) : std::vector<std::filesystem::path>{};
  });

  if (steps.link_account_services) steps.link_account_services(app, state);

  // 5. The crash reporter, from the switch (off when its lock is broken) and the kept address (none likewise).
  if (steps.init_crash_reporter) {
    steps.init_crash_reporter(state->sentry_enabled.read_or(false), state->cached_sentry_dsn.read_or(std::nullopt),
                              state->app_data_dir);
  }
  // 6. Task 1: the crash-report address for the next start.
  if (steps.fetch_crash_config) steps.fetch_crash_config(state);
  // 7. Register RestApiState.
  if (api) api->window_events = &app;
  if (api) app.states().manage(api);

  // 8. The URL scheme.
  if (steps.register_url_schemes) {
    steps.register_url_schemes(app);
  } else {
    register_url_schemes(app);
  }

  // 9. Links opened while the program runs.
  SignInLinkTask sign_in = steps.sign_in_link;
  app.listen_app(std::string(kDeepLinkEvent), [&app, sign_in](const nlohmann::json& payload) {
    if (!payload.is_array()) return;
    std::vector<std::string> urls;
    for (const auto& url : payload) {
      if (!url.is_string()) return;
      urls.push_back(url.get<std::string>());
    }
    handle_deep_link_urls(app, urls, sign_in);
  });
  // The signed-in account's refresh from the stored session.
  if (steps.start_account_refresh) steps.start_account_refresh(state);

  // 10. Task 2: the daily telemetry, which first makes sure the worker is healthy.
  if (steps.start_worker_and_telemetry) steps.start_worker_and_telemetry(state);

  // 11. Start at login in line with the saved switch; a poisoned lock counts as wanted.
  bool wanted = state->auto_start_enabled.read_or(true);
  auto current = app.autostart_is_enabled();
  bool registered = current ? *current : !wanted;
  if (registered != wanted) (void)(wanted ? app.autostart_enable() : app.autostart_disable());

  // 12. Task 3: the HTTP API server when api_enabled is on.
  if (api && steps.start_rest_api) steps.start_rest_api(state, api);
  // 13. Task 4, run_queue_scheduler; task 5, run_rest_queue_coordinator; then task 6.
  if (steps.start_queue_scheduler) steps.start_queue_scheduler(app, state);
  if (api && steps.start_rest_queue_coordinator) steps.start_rest_queue_coordinator(api);
  if (steps.supervise_worker) steps.supervise_worker(state);

  // 14. The tray icon.
  if (auto tray = app.create_tray(
          main_tray_config(), [&app](std::string_view id) { on_tray_menu_event(app, id); },
          [&app](const TrayIconEvent& event) { on_tray_icon_event(app, event); });
      !tray) {
    return fail(tray.error());
  }
  return {};
}

}  // namespace corvane
