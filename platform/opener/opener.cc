/*
 * Turns addresses, folders and files into URIs and passes them to GIO, reporting each outcome as a
 * base::Result. Addresses and folders are handled at once by launch_default(). A reveal is a chain
 * of GLib callbacks instead: reveal() resolves the path, on_bus() sends the request over the
 * session bus, and on_shown() reads the outcome, with the folder opened when either step fails.
 * One heap-allocated RevealCall travels along that chain as a raw pointer, released by one step
 * and taken back by the next. Failures found before the chain starts go through an idle source, so
 * `done` runs after reveal() has returned.
 */
#include "platform/opener/opener.h"

#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "platform/glib/glib_ptr.h"

namespace platform::opener {
namespace {

// Addresses can carry tokens in their queries, so they are kept out of error texts.
base::Result<void> check_uri(const std::string& uri) {
  if (uri.empty()) return base::unexpected(std::string("the address is empty"));
  for (const char c : uri) {
    // Plain char may be signed: the UTF-8 byte 0xC3 would then read as -61 and be refused as <=
    // 0x20. As unsigned it is 195 and passes.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) {
      return base::unexpected(std::string("the address contains a blank or a control character"));
    }
  }
  // Only the scheme is parsed here: "example.org/a" has none and is refused, while what follows
  // the colon is left to the handler.
  if (g_uri_peek_scheme(uri.c_str()) == nullptr) {
    return base::unexpected(std::string("the address has no scheme"));
  }
  return {};
}

// g_filename_to_uri() accepts absolute paths only, so that is tested first. The folder test
// follows symbolic links, so a link to a folder passes.
base::Result<std::string> folder_uri(const std::filesystem::path& folder) {
  if (!folder.is_absolute()) return base::unexpected(folder.string() + " is not an absolute path");
  if (!g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR)) {
    return base::unexpected(folder.string() + " is not an existing folder");
  }
  glib::ErrorSlot error;
  const glib::CharPtr uri(g_filename_to_uri(folder.c_str(), nullptr, error.out()));
  if (!uri) return base::unexpected("cannot name " + folder.string() + ": " + error.message());
  return std::string(uri.get());
}

base::Result<void> launch_default(const std::string& uri) {
  glib::ErrorSlot error;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out())) {
    return base::unexpected("no application opened the address: " + error.message());
  }
  return {};
}

// One reveal in flight; owned by whichever callback runs next.
struct RevealCall {
  RevealDone done;
  std::string file_uri;
  std::filesystem::path folder;
};

// Takes the call by value, so it lives until `done` has returned and is then freed. An empty
// `done` is skipped, since calling an empty std::function throws.
void finish(std::unique_ptr<RevealCall> call, base::Result<Revealed> result) {
  if (call->done) call->done(std::move(result));
}

// `why` is the reason the first attempt failed; it reaches the caller only if the folder does not
// open either.
void open_folder_instead(std::unique_ptr<RevealCall> call, const std::string& why) {
  auto opened = open_folder(call->folder);
  if (opened) {
    finish(std::move(call), Revealed::folder_opened);
    return;
  }
  finish(std::move(call), base::unexpected("the file manager did not show the file (" + why +
                                           ") and its folder did not open: " + opened.error()));
}

void on_shown(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back what on_bus() released, so every return path frees the call.
  std::unique_ptr<RevealCall> call(static_cast<RevealCall*>(data));
  glib::ErrorSlot error;
  const glib::VariantPtr reply(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  if (reply) {
    finish(std::move(call), Revealed::in_file_manager);
    return;
  }
  open_folder_instead(std::move(call), error.message());
}

void on_bus(GObject* /*source*/, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RevealCall> call(static_cast<RevealCall*>(data));
  glib::ErrorSlot error;
  // This reference may be dropped on return: the pending D-Bus call keeps its own.
  const glib::ObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, error.out()));
  if (!bus) {
    open_folder_instead(std::move(call), "no session bus: " + error.message());
    return;
  }
  GVariantBuilder uris;
  // The signature "(ass)" used below reads as "as" followed by "s". g_variant_new() consumes the
  // builder for the "as" part, so the builder needs no clearing afterwards.
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", call->file_uri.c_str());
  // The reply callback runs on the context current here, the caller's.
  g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems",
                         g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                         nullptr, on_shown, call.release());
}

// Runs `done` with an early failure from the caller's main context, as every other
// answer of reveal() is, so the caller never sees it re-entrantly.
void fail_later(RevealDone done, std::string why) {
  struct Pending {
    RevealDone done;
    std::string why;
  };
  // Owned by the source once attached: the destroy notify frees it after the callback has run, and
  // also if the context goes away before that.
  auto pending = std::make_unique<Pending>(Pending{std::move(done), std::move(why)});
  GSource* source = g_idle_source_new();
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Pending*>(data);
        if (p->done) p->done(base::unexpected(std::move(p->why)));
        // One shot: `done` must run once, and `why` has been moved from.
        return G_SOURCE_REMOVE;
      },
      pending.release(),
      [](gpointer data) { const std::unique_ptr<Pending> owned(static_cast<Pending*>(data)); });
  // g_idle_add() would pick the global default context even when the thread has its own. This call
  // returns a new reference, and attaching takes one on the source, so both local references are
  // dropped below.
  GMainContext* context = g_main_context_ref_thread_default();
  g_source_attach(source, context);
  g_source_unref(source);
  g_main_context_unref(context);
}

}  // namespace

base::Result<void> open_uri(std::string_view uri) {
  // A string_view need not end in NUL, which the C calls behind both helpers rely on.
  const std::string text(uri);
  auto valid = check_uri(text);
  if (!valid) return valid;
  return launch_default(text);
}

base::Result<void> open_folder(const std::filesystem::path& folder) {
  auto uri = folder_uri(folder);
  if (!uri) return base::unexpected(std::move(uri).error());
  return launch_default(*uri);
}

void reveal(const std::filesystem::path& file, RevealDone done) {
  std::error_code failure;
  // Resolves symbolic links and fails for a missing file. A link /home/a/doc to /srv/x.pdf
  // therefore reveals x.pdf in /srv, not the link in its own folder.
  const std::filesystem::path canonical = std::filesystem::canonical(file, failure);
  if (failure) {
    fail_later(std::move(done), "cannot find " + file.string() + ": " + failure.message());
    return;
  }
  glib::ErrorSlot error;
  const glib::CharPtr uri(g_filename_to_uri(canonical.c_str(), nullptr, error.out()));
  if (!uri) {
    fail_later(std::move(done), "cannot name " + canonical.string() + ": " + error.message());
    return;
  }
  auto call =
      std::make_unique<RevealCall>(RevealCall{std::move(done), uri.get(), canonical.parent_path()});
  // From here on_bus() owns the call; GIO invokes it on failure too, so `done` still gets its
  // answer.
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, call.release());
}

}  // namespace platform::opener
