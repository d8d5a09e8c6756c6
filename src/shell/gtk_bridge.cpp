// The bridge: command messages from the page and their answers, events to the page and to native listeners.

#include <fmt/format.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <sys/socket.h>

#include <cstring>

#include "base/spawn.hpp"
#include "shell/bridge_message.hpp"
#include "shell/gtk_shell_impl.hpp"
#include "shell/native_ops.hpp"
#include "shell/page_extension.hpp"

namespace corvane {
namespace {

// One answer travelling to the main thread and into the page.
struct PendingAnswer {
  WebKitURISchemeRequest* request;
  std::string json_text;
};

gboolean deliver_answer(gpointer data) {
  std::unique_ptr<PendingAnswer> answer(static_cast<PendingAnswer*>(data));
  finish_scheme_request(answer->request, 200, std::move(answer->json_text), "application/json",
                        {{"Cache-Control", "no-store"}});
  g_object_unref(answer->request);
  return G_SOURCE_REMOVE;
}

// Answers the page exactly once, from any thread; an answer channel dropped unanswered rejects the call.
CommandReply reply_to_page(WebKitURISchemeRequest* request) {
  struct Channel {
    WebKitURISchemeRequest* request = nullptr;
    bool answered = false;
    void send(const CommandAnswer& result) {
      answered = true;
      auto* answer = new PendingAnswer{request, bridge_answer_text(result)};
      g_main_context_invoke(nullptr, deliver_answer, answer);
    }
    ~Channel() {
      if (!answered) send(fail("the command ended without an answer"));
    }
  };
  auto channel = std::make_shared<Channel>();
  channel->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  return CommandReply([channel](CommandAnswer result) { channel->send(result); });
}

// The request's body, up to one byte past the message limit (the reader refuses that size).
std::string request_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  char chunk[64 * 1024];
  while (body.size() <= kBridgeMessageLimit) {
    gssize got = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
    if (got <= 0) break;
    body.append(chunk, static_cast<std::size_t>(got));
  }
  g_object_unref(stream);
  return body;
}

}  // namespace

void GtkShell::on_bridge_request(WebKitURISchemeRequest* request) {
  if (!set_up_) {
    waiting_requests_.push_back(GRef<WebKitURISchemeRequest>::retain(request));
    return;
  }
  CommandReply answer = reply_to_page(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!method || std::string_view(method) != "POST") {
    answer.answer(fail("malformed bridge message"));
    return;
  }
  on_bridge_message(request_body(request), std::move(answer));
}

void GtkShell::on_bridge_message(std::string text, CommandReply answer) {
  // The frame's own origin travels in the message; the key proves it came through the top frame's bridge script.
  auto message = read_bridge_message(text, bridge_key_);
  std::string().swap(text);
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
    int count =
        args.is_object() && args.contains("count") && args["count"].is_number_integer() ? args["count"].get<int>() : 0;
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
      if (invoke_(*this, call, answer)) return;  // a copy: the native operation below still reads the arguments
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
  return emit_checked(name, payload_json);
}

Status GtkShell::emit_checked(std::string_view name, std::string_view payload_json) {
  switch (page_events_.push(name, payload_json)) {
    case PageEventQueue::Next::wait:
      break;
    case PageEventQueue::Next::start:
      g_idle_add_full(G_PRIORITY_DEFAULT, on_first_events, this, nullptr);
      break;
    case PageEventQueue::Next::deliver:
      g_idle_add_full(G_PRIORITY_DEFAULT, on_full_batch, this, nullptr);
      break;
  }
  return {};
}

// The first event after a quiet spell goes on the main loop's next turn; then a frame timer runs while events keep
// coming, so a burst gathers a frame's worth between deliveries.
gboolean GtkShell::on_first_events(gpointer self) {
  if (static_cast<GtkShell*>(self)->flush_events()) {
    g_timeout_add_full(G_PRIORITY_DEFAULT, kEventFrameMs, on_event_frame, self, nullptr);
  }
  return G_SOURCE_REMOVE;
}

gboolean GtkShell::on_event_frame(gpointer self) {
  return static_cast<GtkShell*>(self)->flush_events() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// A full batch cannot grow: the page may read it while the rest of the frame's events gather.
gboolean GtkShell::on_full_batch(gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  shell->deliver_events(shell->page_events_.take_full());
  return G_SOURCE_REMOVE;
}

void GtkShell::flush() { g_idle_add_full(G_PRIORITY_DEFAULT, on_flush, this, nullptr); }

// The frame's delivery still runs and ends the cycle when it finds nothing.
gboolean GtkShell::on_flush(gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  shell->deliver_events(shell->page_events_.take_now());
  return G_SOURCE_REMOVE;
}

bool GtkShell::flush_events() {
  auto batches = page_events_.take_all();
  const bool any = !batches.empty();
  deliver_events(std::move(batches));
  return any;
}

void GtkShell::deliver_events(std::vector<PageEventBatch> batches) {
  for (auto& batch : batches) {
    if (view_ && page_channel_.is_open()) {
      if (page_channel_.send(std::move(batch.text)) == PageChannel::State::waiting && page_channel_watch_ == 0) {
        page_channel_watch_ =
            g_unix_fd_add(page_channel_.fd(), static_cast<GIOCondition>(G_IO_OUT | G_IO_HUP | G_IO_ERR),
                          on_page_channel_writable, this);
      }
    } else if (view_) {
      // Until the extension has its socket: the extension reads the text with the page's JSON parser straight from
      // the message; once the message is done with it, the queue takes the buffer back for the next batch. The
      // text's own terminating NUL ends it.
      struct Held {
        std::string text;
        std::function<void(std::string)> recycle;
      };
      auto* held = new Held{std::move(batch.text), page_events_.recycler()};
      GVariant* text = g_variant_new_from_data(
          G_VARIANT_TYPE_BYTESTRING, held->text.c_str(), held->text.size() + 1, TRUE,
          [](gpointer owned) {
            std::unique_ptr<Held> done(static_cast<Held*>(owned));
            done->recycle(std::move(done->text));
          },
          held);
      webkit_web_view_send_message_to_page(view_, webkit_user_message_new(kPageEventsMessage, text), nullptr, nullptr,
                                           nullptr);
    }
    // Texts the shell wrote itself, read back whole.
    for (const auto& [name, payload] : batch.native)
      emit_app_native(name, nlohmann::json::parse(payload, nullptr, false));
  }
}

gboolean GtkShell::on_page_channel_writable(gint, GIOCondition, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (shell->page_channel_.flush() == PageChannel::State::waiting) return G_SOURCE_CONTINUE;
  shell->page_channel_watch_ = 0;
  return G_SOURCE_REMOVE;
}

// The page's extension asks for its socket when its page is made (again after its process has been replaced): the
// batches go through it from then on, in order after the messages sent before.
gboolean GtkShell::on_view_message(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (std::strcmp(webkit_user_message_get_name(message), kPageChannelMessage) != 0) return FALSE;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return TRUE;   // the messages go on
  auto fds = GRef<GUnixFDList>::adopt(g_unix_fd_list_new_from_array(&ends[1], 1));  // takes the page's end
  if (shell->page_channel_watch_ != 0) g_source_remove(shell->page_channel_watch_);
  shell->page_channel_watch_ = 0;
  shell->page_channel_.open(ends[0]);
  webkit_user_message_send_reply(message,
                                 webkit_user_message_new_with_fd_list(kPageChannelMessage, nullptr, fds.get()));
  return TRUE;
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
