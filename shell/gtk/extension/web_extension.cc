// The web-process side of the command bridge. WebKit loads this module into
// each of its web processes. It gives the top frame of every page, and no
// other frame, the function
//
//   window.__TAVRENHOLD_SHELL__.core.invoke(command, args) -> Promise
//
// and sends each call to the page's web view together with the address of the
// top document at the moment of the call. The address is read here from the
// document itself, never taken from the page's scripts: during a navigation
// the engine's own notion of the page address already names the page being
// loaded, while the document that makes the call is still the old one.
//
// A call speaks only for the document whose script realm made the bridge
// function: one kept by another window after its document went, or made for
// a document now in the back/forward cache, is refused. A page restored from
// that cache gets its own realm back (the engine reports no new window
// object then), so its bridge works again.
//
// The view cannot tell, when it decides on a navigation, which frame it is
// for. A refusal that speaks for the top document only reaches this module as
// a hold on the address while the navigation goes ahead; the first request
// for a held address settles it (see on_send_request).
//
// This module runs inside WebKit's process, which carries no sanitizer
// runtime; it is built without one and uses only GLib, WebKit and JSC.

#define TAV_WEB_PROCESS
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "shell/gtk/protocol.h"
#include "shell/gtk/webkit_compat.h"

namespace {

namespace protocol = shell::gtk::protocol;

WebKitWebExtension* g_extension = nullptr;

constexpr const char kGoneText[] = "The page that made this call is no longer shown.";
constexpr const char kUndeliveredText[] = "The call could not be delivered.";
constexpr const char kMalformedText[] = "The answer to the call could not be read.";

// Installs the bridge object; receives the native send function, which stays
// private to this closure. Everything the call path uses is taken now, before
// any page script can replace it. The name travels as JSON text: a string
// with a lone surrogate would otherwise be cut short on its way to UTF-8.
constexpr const char kInstallScript[] = R"JS((function (send) {
  'use strict';
  const PromiseOf = Promise, toText = String, stringify = JSON.stringify;
  const freeze = Object.freeze, define = Object.defineProperty;
  function invoke(command, args) {
    return new PromiseOf(function (resolve, reject) {
      const name = stringify(toText(command));
      const text = stringify(args === undefined ? {} : args);
      send(name, typeof text === 'string' ? text : 'null', resolve, reject);
    });
  }
  define(window, '__TAVRENHOLD_SHELL__', {
    value: freeze({ core: freeze({ invoke: invoke }) }),
    writable: false, enumerable: false, configurable: false
  });
}))JS";

struct Binding {
  guint64 page_id;
};

struct PendingCall {
  JSCValue* resolve;
  JSCValue* reject;
};

void call_with(JSCValue* function, JSCValue* argument) {
  JSCValue* result = jsc_value_function_call(function, JSC_TYPE_VALUE, argument, G_TYPE_NONE);
  if (result) g_object_unref(result);
  JSCContext* context = jsc_value_get_context(function);
  if (jsc_context_get_exception(context)) jsc_context_clear_exception(context);
}

void reject_with(JSCValue* reject, const char* text) {
  JSCValue* message = jsc_value_new_string(jsc_value_get_context(reject), text);
  call_with(reject, message);
  g_object_unref(message);
}

std::string top_document_address(WebKitWebPage* page) {
  char* address = shell::gtk::compat::top_document_address(page);
  std::string text = address ? address : "";
  g_free(address);
  return text;
}

// An answer's JSON is read as JavaScript reads JSON, which checks its UTF-8,
// so its text is taken from the message as it is: glib's reading would check
// an answer of megabytes once more first. A refusal's text is read by glib.
void settle_with_answer(const PendingCall& pending, bool ok, GVariant* parameters) {
  if (!ok) {
    const char* text = nullptr;
    g_variant_get(parameters, "(&s)", &text);
    reject_with(pending.reject, text);
    return;
  }
  const auto* data = static_cast<const char*>(g_variant_get_data(parameters));
  const auto text = protocol::read_reply({data, data ? g_variant_get_size(parameters) : 0});
  JSCContext* context = jsc_value_get_context(pending.resolve);
  JSCValue* value = text ? jsc_value_new_from_json(context, text->data()) : nullptr;
  if (!value || jsc_context_get_exception(context)) {
    jsc_context_clear_exception(context);
    reject_with(pending.reject, kMalformedText);
  } else {
    call_with(pending.resolve, value);
  }
  if (value) g_object_unref(value);
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<PendingCall*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  if (!reply) {
    reject_with(pending->reject, kUndeliveredText);
    g_clear_error(&error);
  } else {
    GVariant* parameters = webkit_user_message_get_parameters(reply);
    const char* name = webkit_user_message_get_name(reply);
    const bool ok = g_strcmp0(name, protocol::kReplyMessage) == 0;
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::kReplyFormat)) ||
        (!ok && g_strcmp0(name, protocol::kRefusalMessage) != 0)) {
      reject_with(pending->reject, kMalformedText);
    } else {
      settle_with_answer(*pending, ok, parameters);
    }
    g_object_unref(reply);
  }
  g_object_unref(pending->resolve);
  g_object_unref(pending->reject);
  delete pending;
}

// Whether `realm` is the script realm of the document now shown in the
// page's top frame (the default world, where the bridge lives).
bool is_current_realm(WebKitWebPage* page, JSCContext* realm) {
  JSCContext* current = shell::gtk::compat::top_frame_realm(page);
  const bool same = current && current == realm;
  if (current) g_object_unref(current);
  return same;
}

// The view checks the texts, as it does with whatever a web process sends.
GVariant* call_parameters(std::string_view address, std::string_view command,
                          std::string_view args) {
  std::string data = protocol::lay_out_call(address, command, args);
  const std::size_t size = data.size();
  return protocol::value_holding(std::move(data), size, protocol::kCallFormat, /*trusted=*/false);
}

// The native half of invoke(): (command as JSON text, arguments JSON, resolve,
// reject). The promise functions belong to the realm whose invoke() was
// called, since that realm's own Promise made them.
void send_call(const char* command, const char* args, JSCValue* resolve, JSCValue* reject, gpointer data) {
  const auto* binding = static_cast<const Binding*>(data);
  WebKitWebPage* page = webkit_web_extension_get_page(g_extension, binding->page_id);
  if (!page || !is_current_realm(page, jsc_value_get_context(resolve))) {
    reject_with(reject, kGoneText);
    return;
  }
  const std::string address = top_document_address(page);
  GVariant* parameters = call_parameters(address, command ? command : "", args ? args : "null");
  WebKitUserMessage* message = webkit_user_message_new(protocol::kCallMessage, parameters);
  auto* pending = new PendingCall{JSC_VALUE(g_object_ref(resolve)), JSC_VALUE(g_object_ref(reject))};
  webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, pending);
}

void free_binding(gpointer data) { delete static_cast<Binding*>(data); }

constexpr const char kHoldsKey[] = "tavrenhold-holds";
using Holds = std::vector<std::string>;

Holds* holds_of(WebKitWebPage* page) {
  return static_cast<Holds*>(g_object_get_data(G_OBJECT(page), kHoldsKey));
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  // Sub-frames, same-origin or not, get no bridge of their own.
  if (!webkit_frame_is_main_frame(frame)) return;
  const guint64 page_id = webkit_web_page_get_id(page);
  // A new top document: what was held for the one before is settled or moot.
  if (Holds* holds = holds_of(page)) holds->clear();

  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* send = jsc_value_new_function(context, nullptr, reinterpret_cast<GCallback>(send_call),
                                          new Binding{page_id}, free_binding, G_TYPE_NONE, 4,
                                          G_TYPE_STRING, G_TYPE_STRING, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  JSCValue* install = jsc_context_evaluate(context, kInstallScript, -1);
  if (install && jsc_value_is_function(install)) call_with(install, send);
  if (jsc_context_get_exception(context)) jsc_context_clear_exception(context);
  if (install) g_object_unref(install);
  g_object_unref(send);
  g_object_unref(context);
}

// ---- Holds ----

// Holds of navigations that never sent a request (stopped by a newer one)
// would otherwise pile up while a document stays.
constexpr std::size_t kMostHolds = 32;

void free_holds(gpointer holds) { delete static_cast<Holds*>(holds); }

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), protocol::kHoldMessage) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::kAddressFormat))) return TRUE;
  const char* address = nullptr;
  g_variant_get(parameters, "(&s)", &address);
  Holds* holds = holds_of(page);
  if (!holds) return TRUE;
  if (holds->size() == kMostHolds) holds->erase(holds->begin());
  holds->emplace_back(address);
  return TRUE;
}

void tell_view(WebKitWebPage* page, const char* name, const char* address) {
  WebKitUserMessage* message = webkit_user_message_new(name, g_variant_new(protocol::kAddressFormat, address));
  webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
}

// The top document's own load of a held address is stopped here, before its
// request leaves: the page's address already names the load under way (the
// engine sets it as the top frame's load starts), and it is the first hop,
// not a server redirect. Any other first request for the address, a frame's
// page, goes ahead. Either way the view is told.
gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected,
                         gpointer) {
  Holds* holds = holds_of(page);
  if (!holds || holds->empty()) return FALSE;
  const char* address = webkit_uri_request_get_uri(request);
  const auto held = std::find(holds->begin(), holds->end(), address ? address : "");
  if (held == holds->end()) return FALSE;
  holds->erase(held);
  if (redirected || g_strcmp0(webkit_web_page_get_uri(page), address) != 0) {
    tell_view(page, protocol::kPassedMessage, address);
    return FALSE;
  }
  const std::string stopped = address;
  webkit_uri_request_set_uri(request, protocol::kStoppedAddress);
  tell_view(page, protocol::kStoppedMessage, stopped.c_str());
  return FALSE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_object_set_data_full(G_OBJECT(page), kHoldsKey, new Holds, free_holds);
  g_signal_connect(page, "user-message-received", reinterpret_cast<GCallback>(on_page_message), nullptr);
  g_signal_connect(page, "send-request", reinterpret_cast<GCallback>(on_send_request), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_extension = extension;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   reinterpret_cast<GCallback>(on_window_object_cleared), nullptr);
  g_signal_connect(extension, "page-created", reinterpret_cast<GCallback>(on_page_created), nullptr);
}
