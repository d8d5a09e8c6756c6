// The builder the program runs: services in order and the program's hooks.

#include "app/command_table.hpp"
#include "app/handlers.hpp"
#include "app/run.hpp"
#include "app/setup.hpp"

namespace corvane {

ShellBuilder make_shell_builder() {
  ShellBuilder builder;
  builder
      .plugin({ServiceKind::single_instance,
               [](AppHandle& app, const SecondLaunch& launch) { on_second_instance(app, launch); },
               {}})
      .plugin({ServiceKind::opener, {}, {}})
      .plugin({ServiceKind::dialog, {}, {}})
      .plugin({ServiceKind::notification, {}, {}})
      .plugin({ServiceKind::autostart, {}, {}})  // no extra arguments: a login start is a plain start
      .plugin({ServiceKind::updater, {}, {}})
      .plugin({ServiceKind::process, {}, {}})
      .plugin({ServiceKind::deep_link, {}, {}});
  builder.setup([steps = default_setup_steps()](AppHandle& app) { return setup_app(app, steps); })
      .invoke_handler([](AppHandle& app, CommandCall call, CommandReply reply) {
        return dispatch_command(command_table(), app, std::move(call), std::move(reply));
      })
      .on_window_event(
          [](AppHandle& app, std::string_view label, WindowEvent& event) { hide_window_on_close(app, label, event); });
  return builder;
}

}  // namespace corvane
