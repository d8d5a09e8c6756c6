// The shell's extension inside WebKit's page processes: it reads each batch of events the shell sends with the page's
// JSON parser, straight from the message's bytes, and hands the result to the window's bridge. A script call would
// take the batch's text into the page as a string first, copied twice, and keep it until the next collection.

#include <jsc/jsc.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>

#include "shell/page_extension.hpp"

namespace {

constexpr char kContextKey[] = "corvane-main-context";

// The main frame's script context, taken again whenever the frame's window object is new (a load).
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  g_object_set_data_full(G_OBJECT(page), kContextKey, webkit_frame_get_js_context_for_script_world(frame, world),
                         g_object_unref);
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), corvane::kPageEventsMessage) != 0) return FALSE;
  auto* context = static_cast<JSCContext*>(g_object_get_data(G_OBJECT(page), kContextKey));
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!context || !parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_BYTESTRING)) return TRUE;
  // A page without the bridge (none is loaded yet) drops the batch, as it has no listener to hand it to.
  JSCValue* bridge = jsc_context_get_value(context, "__CORVANE__");
  if (jsc_value_is_object(bridge)) {
    JSCValue* batch = jsc_value_new_from_json(context, g_variant_get_bytestring(parameters));
    if (batch && jsc_value_is_array(batch)) {
      JSCValue* result = jsc_value_object_invoke_method(bridge, "__receive", JSC_TYPE_VALUE, batch, G_TYPE_NONE);
      if (result) g_object_unref(result);
    }
    if (batch) g_object_unref(batch);
    jsc_context_clear_exception(context);
  }
  g_object_unref(bridge);
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
