// The baseline of the round-trip benchmark: the least a WebKitGTK program
// needs for a page-to-native message and its answer. The top frame gets
// window.__bareEcho(text) -> Promise of the text the native side sends back.

#define TAV_WEB_PROCESS
#include "shell/gtk/webkit_compat.h"

namespace {

// Set once at initialization, before the signal that leads to send_echo is connected, so send_echo
// can turn a page id back into its page.
WebKitWebExtension* g_extension = nullptr;

// One echo in flight. It holds its own reference on the promise's resolve function, because the
// reply arrives after send_echo has returned; on_reply drops that reference and frees the struct.
struct Pending {
  JSCValue* resolve;
};

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr);
  const char* text = "";
  // "&s" borrows the string from the reply's parameters, so the reply is released only after the
  // text is copied into a JSCValue. A failed send gives no reply and resolves the promise with "".
  if (reply) g_variant_get(webkit_user_message_get_parameters(reply), "&s", &text);
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(pending->resolve), text);
  JSCValue* ignored = jsc_value_function_call(pending->resolve, JSC_TYPE_VALUE, value, G_TYPE_NONE);
  if (ignored) g_object_unref(ignored);
  g_object_unref(value);
  if (reply) g_object_unref(reply);
  g_object_unref(pending->resolve);
  delete pending;
}

void send_echo(const char* text, JSCValue* resolve, gpointer page_id) {
  // The user data is the page's id packed into a pointer, not the page itself, so a page that has
  // gone is looked up as null instead of dangling.
  WebKitWebPage* page = webkit_web_extension_get_page(g_extension, GPOINTER_TO_SIZE(page_id));
  if (!page) return;
  WebKitUserMessage* message = webkit_user_message_new("bare.echo", g_variant_new_string(text ? text : ""));
  webkit_web_page_send_message_to_view(page, message, nullptr, on_reply,
                                       new Pending{JSC_VALUE(g_object_ref(resolve))});
}

// Runs again for each new document in the main frame, whose fresh window object has lost the
// earlier __bareEcho.
void on_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* send = jsc_value_new_function(context, nullptr, reinterpret_cast<GCallback>(send_echo),
                                          GSIZE_TO_POINTER(webkit_web_page_get_id(page)), nullptr, G_TYPE_NONE, 2,
                                          G_TYPE_STRING, JSC_TYPE_VALUE);
  JSCValue* install = jsc_context_evaluate(
      context, "(send => { window.__bareEcho = text => new Promise(resolve => send(text, resolve)); })", -1);
  JSCValue* ignored = jsc_value_function_call(install, JSC_TYPE_VALUE, send, G_TYPE_NONE);
  if (ignored) g_object_unref(ignored);
  g_object_unref(install);
  // Drops only this reference; the arrow function installed in the page still holds the native
  // function.
  g_object_unref(send);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_extension = extension;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", reinterpret_cast<GCallback>(on_cleared),
                   nullptr);
}
