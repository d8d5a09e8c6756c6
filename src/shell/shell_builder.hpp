#pragma once
// Assembling and running the desktop shell: services, hooks, the window "main" and the event loop.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/command_call.hpp"
#include "shell/app_context.hpp"
#include "shell/single_instance.hpp"

namespace corvane {

enum class ServiceKind { single_instance, opener, dialog, notification, autostart, updater, process, deep_link };

// The service's name, for logs and tests ("single-instance", "opener", ...).
std::string_view service_name(ServiceKind kind);

struct ServiceSpec {
  ServiceKind kind;
  std::function<void(AppHandle&, const SecondLaunch&)> on_second_instance;  // single instance only
  std::vector<std::string> autostart_args;                                  // start at login only
};

using SetupHook = std::function<Status(AppHandle&)>;
using InvokeHook = std::function<bool(AppHandle&, CommandCall, CommandReply)>;
using WindowEventHook = std::function<void(AppHandle&, std::string_view label, WindowEvent&)>;
using RunEventHook = std::function<void(AppHandle&, RunEvent)>;

class Shell {
 public:
  virtual ~Shell() = default;
  // Main thread only; never returns. Creates the window, calls the setup hook once (a failure prints "Failed to
  // setup app: {}" and ends the process with status 1), delivers `ready`, and runs the loop until an exit request;
  // then delivers `exit_requested` and, last, `exit`, and ends the process with the requested code.
  [[noreturn]] virtual void run(RunEventHook on_run_event) = 0;
};

class ShellBuilder {
 public:
  ShellBuilder& plugin(ServiceSpec service);
  ShellBuilder& setup(SetupHook hook);
  ShellBuilder& invoke_handler(InvokeHook hook);
  ShellBuilder& on_window_event(WindowEventHook hook);

  // The services in registration order.
  const std::vector<ServiceSpec>& services() const { return services_; }

  // Main thread only. Initialises the services in registration order. When another instance runs, hands it
  // `argv` and the working folder and ends this process with status 0 once that instance's main loop confirms;
  // without a confirmation within kHandOverPatience, says so on standard error and in a message dialog and ends
  // with status 1. Answers the cause when the display or the window cannot be set up.
  Result<std::unique_ptr<Shell>> build(Context context, std::vector<std::string> argv);

 private:
  std::vector<ServiceSpec> services_;
  SetupHook setup_;
  InvokeHook invoke_;
  WindowEventHook window_event_;
};

}  // namespace corvane
