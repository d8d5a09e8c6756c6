// The bridge: command messages from the page and their answers, events to the page and to native listeners.

#include <fmt/format.h>

#include "base/spawn.hpp"
#include "shell/bridge_message.hpp"
#include "shell/gtk_shell_impl.hpp"
#include "shell/native_ops.hpp"

namespace corvane {
namespace {

// One answer travelling to the main thread and into the page.
struct PendingAnswer {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::string json_text;
};

gboolean deliver_answer(gpointer data) {
  std::unique_ptr<PendingAnswer> answer(static_cast<PendingAnswer*>(data));
  JSCValue* value = jsc_value_new_string(answer->context, answer->json_text.c_str());
  webkit_script_message_reply_return_value(answer->reply, value);
  g_object_unref(value);
  g_object_unref(answer->context);
  webkit_script_message_reply_unref(answer->reply);
  return G_SOURCE_REMOVE;
}

// Answers the page exactly once, from any thread; an answer channel dropped unanswered rejects the call.
CommandReply reply_to_page(JSCValue* message, WebKitScriptMessageReply* reply) {
  struct Channel {
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* context = nullptr;
    bool answered = false;
    void send(const CommandAnswer& result) {
      answered = true;
      auto* answer = new PendingAnswer{reply, context, bridge_answer_text(result)};
      g_main_context_invoke(nullptr, deliver_answer, answer);
    }
    ~Channel() {
      if (!answered) send(fail("the command ended without an answer"));
    }
  };
  auto channel = std::make_shared<Channel>();
  channel->reply = webkit_script_message_reply_ref(reply);
  channel->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  return CommandReply([channel](CommandAnswer result) { channel->send(result); });
}

}  // namespace

gboolean GtkShell::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                     gpointer data) {
  static_cast<GtkShell*>(data)->on_bridge_message(value, reply);
  return TRUE;
}

void GtkShell::on_bridge_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  CommandReply answer = reply_to_page(value, reply);
  if (!jsc_value_is_string(value)) {
    answer.answer(fail("malformed bridge message"));
    return;
  }
  // The frame's own origin travels in the message; the key proves it came through the top frame's bridge script.
  GCharPtr text(jsc_value_to_string(value));
  auto message = read_bridge_message(text ? std::string_view(text.get()) : std::string_view(), bridge_key_);
  text.reset();
  if (!message) {
    answer.answer(fail(message.error()));
    return;
  }
  OriginKind origin = message->origin;
  CommandCall call = std::move(message->call);
  if (automation_ && call.name == "plugin:automation|emit_burst") {
    // Tests only: `count` events {"seq": i} named `event`, emitted from a thread of their own.
    const auto& args = call.args;
    std::string event = args.is_object() && args.contains("event") && args["event"].is_string()
                            ? args["event"].get<std::string>()
                            : std::string("automation-burst");
    int count = args.is_object() && args.contains("count") && args["count"].is_number_integer() ? args["count"].get<int>() : 0;
    spawn("emit-burst", [this, event, count, answer] {
      for (int i = 0; i < count; ++i) (void)emit(event, "{\"seq\":" + std::to_string(i) + "}");
      answer.answer(std::string("null"));
    });
    return;
  }
  if (call.name.starts_with("plugin:")) {
    auto scope = admit_operation(context_.capabilities, context_.window.label, origin, call.name);
    if (!scope) {
      answer.answer(fail(scope.error()));
      return;
    }
    // An admitted operation that the shell does not answer itself may be a row of the command table.
    if (!has_native_operation(call.name) && invoke_) {
      std::string name = call.name;
      if (invoke_(*this, std::move(call), answer)) return;
      call.name = std::move(name);
    }
    run_native_operation(*this, call.name, call.args, *scope, answer);
    return;
  }
  // The application's commands answer only the window's own pages.
  if (origin != OriginKind::local) {
    answer.answer(fail("Command " + call.name + " not allowed by ACL"));
    return;
  }
  std::string name = call.name;
  if (!invoke_ || !invoke_(*this, std::move(call), answer)) {
    answer.answer(fail(fmt::format("Command {} not found", name)));
  }
}

Status GtkShell::emit(std::string_view name, std::string payload_json) {
  if (!nlohmann::json::accept(payload_json)) return fail("the payload is not one JSON text");
  return emit_checked(name, std::move(payload_json));
}

Status GtkShell::emit_checked(std::string_view name, std::string payload_json) {
  if (!page_events_.push(name, payload_json)) return {};
  // The first event since the last delivery starts the frame timer; it runs while events keep coming.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kEventFrameMs,
      [](gpointer self) -> gboolean { return static_cast<GtkShell*>(self)->flush_events() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE; },
      this, nullptr);
  return {};
}

bool GtkShell::flush_events() {
  auto batches = page_events_.take_all();
  for (const auto& batch : batches) {
    if (view_) {
      webkit_web_view_evaluate_javascript(view_, batch.script.c_str(), static_cast<gssize>(batch.script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
    for (const auto& [name, payload] : batch.native) emit_app_native(name, nlohmann::json::parse(payload, nullptr, false));
  }
  return !batches.empty();
}

void GtkShell::listen_app(std::string event, std::function<void(const nlohmann::json&)> handler) {
  page_events_.keep_for_native(event);
  app_listeners_.emplace(std::move(event), std::move(handler));
}

void GtkShell::emit_app_native(const std::string& event, const nlohmann::json& payload) {
  auto [begin, end] = app_listeners_.equal_range(event);
  std::vector<std::function<void(const nlohmann::json&)>> handlers;
  for (auto it = begin; it != end; ++it) handlers.push_back(it->second);
  for (auto& handler : handlers) handler(payload);
}

}  // namespace corvane
