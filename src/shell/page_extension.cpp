// The shell's extension inside WebKit's page processes: it reads each batch of events the shell sends with the page's
// JSON parser, straight from the bytes it received, and hands the result to the window's bridge. A script call would
// take the batch's text into the page as a string first, copied twice, and keep it until the next collection. The
// batches come through a socket of their own, which the extension asks the shell for: a WebKit message of that size
// is copied into fresh shared memory on both sides, and handled by one more thread of each process.

#include "shell/page_extension.hpp"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <jsc/jsc.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

constexpr char kContextKey[] = "corvane-main-context";
constexpr char kChannelKey[] = "corvane-page-channel";

// The main frame's script context, taken again whenever the frame's window object is new (a load).
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  g_object_set_data_full(G_OBJECT(page), kContextKey, webkit_frame_get_js_context_for_script_world(frame, world),
                         g_object_unref);
}

// Reads one batch, `json` (NUL-terminated), with the page's JSON parser and hands it to the window's bridge. A page
// without the bridge (none is loaded yet) drops the batch, as it has no listener to hand it to.
void deliver(WebKitWebPage* page, const char* json) {
  auto* context = static_cast<JSCContext*>(g_object_get_data(G_OBJECT(page), kContextKey));
  if (!context) return;
  JSCValue* bridge = jsc_context_get_value(context, "__CORVANE__");
  if (jsc_value_is_object(bridge)) {
    JSCValue* batch = jsc_value_new_from_json(context, json);
    if (batch && jsc_value_is_array(batch)) {
      JSCValue* result = jsc_value_object_invoke_method(bridge, "__receive", JSC_TYPE_VALUE, batch, G_TYPE_NONE);
      if (result) g_object_unref(result);
    }
    if (batch) g_object_unref(batch);
    jsc_context_clear_exception(context);
  }
  g_object_unref(bridge);
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), corvane::kPageEventsMessage) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_BYTESTRING)) {
    deliver(page, g_variant_get_bytestring(parameters));
  }
  return TRUE;
}

// The page's end of the shell's socket: batches, each ended by a NUL byte, read into one buffer that is used again.
struct Channel {
  WebKitWebPage* page = nullptr;  // the channel lives as long as its page
  int fd = -1;
  guint watch = 0;
  std::vector<char> buffer;
  std::size_t filled = 0;   // bytes read into the buffer
  std::size_t scanned = 0;  // of them, searched for a NUL already

  ~Channel() {
    if (watch != 0) g_source_remove(watch);
    if (fd >= 0) close(fd);
  }
};

constexpr std::size_t kReadSize = 256 * 1024;
constexpr std::size_t kReadsPerTurn = 8;  // then the main loop takes its other work

gboolean on_channel_readable(gint, GIOCondition, gpointer data) {
  auto* channel = static_cast<Channel*>(data);
  for (std::size_t turn = 0; turn < kReadsPerTurn; ++turn) {
    if (channel->buffer.size() - channel->filled < kReadSize) channel->buffer.resize(channel->filled + kReadSize);
    const ssize_t got = read(channel->fd, channel->buffer.data() + channel->filled, kReadSize);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (got <= 0) {  // the shell has closed it, or the page's process is going
      close(channel->fd);
      channel->fd = -1;
      channel->watch = 0;
      return G_SOURCE_REMOVE;
    }
    channel->filled += static_cast<std::size_t>(got);
    std::size_t begin = 0;
    while (auto* end = static_cast<char*>(
               std::memchr(channel->buffer.data() + channel->scanned, '\0', channel->filled - channel->scanned))) {
      deliver(channel->page, channel->buffer.data() + begin);
      begin = static_cast<std::size_t>(end - channel->buffer.data()) + 1;
      channel->scanned = begin;
    }
    channel->scanned = channel->filled;
    if (begin > 0) {
      std::memmove(channel->buffer.data(), channel->buffer.data() + begin, channel->filled - begin);
      channel->filled -= begin;
      channel->scanned -= begin;
    }
  }
  // A batch far larger than most leaves a large buffer behind: let it go once it is empty.
  if (channel->filled == 0 && channel->buffer.size() > 4 * kReadSize) std::vector<char>().swap(channel->buffer);
  return G_SOURCE_CONTINUE;
}

void on_channel_reply(GObject* source, GAsyncResult* result, gpointer) {
  auto* page = WEBKIT_WEB_PAGE(source);
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(page, result, nullptr);
  if (!reply) return;  // the batches keep coming as messages
  GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
  const int fd = fds && g_unix_fd_list_get_length(fds) == 1 ? g_unix_fd_list_get(fds, 0, nullptr) : -1;
  g_object_unref(reply);
  if (fd < 0) return;
  (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  auto* channel = new Channel{};
  channel->page = page;
  channel->fd = fd;
  channel->watch =
      g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_channel_readable, channel);
  g_object_set_data_full(G_OBJECT(page), kChannelKey, channel, [](gpointer c) { delete static_cast<Channel*>(c); });
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(corvane::kPageChannelMessage, nullptr), nullptr,
                                       on_channel_reply, nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
