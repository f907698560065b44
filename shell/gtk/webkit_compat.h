#pragma once
// Every difference between WebKitGTK versions, in one place. The rest of
// shell/gtk calls these wrappers instead of the engine where the API moved.
// Built against webkit2gtk-4.1 2.50 (Debian 12); older releases of the 4.1
// API lack some of what is used here, as noted.
//
// Include with TAV_WEB_PROCESS defined for the web-process extension.

#ifdef TAV_WEB_PROCESS
#include <webkit2/webkit-web-extension.h>
#else
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#endif

#if !WEBKIT_CHECK_VERSION(2, 42, 0)
#error "WebKitGTK 2.42 or later is needed (all-cookies read, asynchronous download destination)"
#endif

namespace shell::gtk::compat {

#ifdef TAV_WEB_PROCESS

// The address of the document now in the page's top frame (never the one
// being loaded, which webkit_web_page_get_uri already reports). The GObject
// DOM API is deprecated since 2.22 but still in every 4.1 release, and reads
// the document directly; should it go, reading document.URL in a script world
// of our own (webkit_script_world_new_with_name) gives the same answer.
// Answers a newly allocated string, or nullptr.
inline char* top_document_address(WebKitWebPage* page) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitDOMDocument* document = webkit_web_page_get_dom_document(page);
  return document ? webkit_dom_document_get_url(document) : nullptr;
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// The script realm (JavaScript context of the default world) of the document
// now in the page's top frame; a new reference, or nullptr. The frame getter
// is deprecated in 2.50 with no replacement in the 4.1 API yet.
inline JSCContext* top_frame_realm(WebKitWebPage* page) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return frame ? webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default()) : nullptr;
}

#else

// The cookie manager moved from the website data manager to the context in 2.40.
inline WebKitCookieManager* cookie_manager(WebKitWebContext* context) {
  return webkit_web_context_get_cookie_manager(context);
}

// Since 2.40 a download destination is a file path (it was a file URI before).
inline void set_download_destination(WebKitDownload* download, const char* path) {
#if WEBKIT_CHECK_VERSION(2, 40, 0)
  webkit_download_set_destination(download, path);
#else
  g_autofree char* uri = g_filename_to_uri(path, nullptr, nullptr);
  webkit_download_set_destination(download, uri);
#endif
}

// The user-message reply accessor (2.28) and JavaScript evaluation with a
// result value (2.40) are used directly: both exist in every release accepted above.

#endif

}  // namespace shell::gtk::compat
