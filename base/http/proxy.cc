#include "base/http/proxy.h"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace base::http::detail {
namespace {

struct Lookup {
  bool done = false;
  gchar** proxies = nullptr;
  GError* error = nullptr;
};

void on_lookup_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* lookup = static_cast<Lookup*>(data);
  lookup->proxies =
      g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(source), result, &lookup->error);
  lookup->done = true;
}

gboolean cancel_lookup(gpointer cancellable) {
  g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
  return G_SOURCE_REMOVE;
}

// Runs the resolver's asynchronous lookup on a private main context of this
// thread, so that a timer can cancel a lookup that would outlast the deadline.
Lookup run_lookup(const std::string& url, std::chrono::milliseconds budget) {
  Lookup lookup;
  // Taken before the private context is pushed: the first call builds the
  // resolver, whose watch on the desktop's proxy settings must stay on the
  // global main context, not on one that is gone after this lookup.
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GCancellable* cancellable = g_cancellable_new();
  const auto max_ms = std::chrono::milliseconds{G_MAXUINT};
  GSource* timer = g_timeout_source_new(static_cast<guint>(std::min(budget, max_ms).count()));
  g_source_set_callback(timer, cancel_lookup, cancellable, nullptr);
  g_source_attach(timer, context);
  g_proxy_resolver_lookup_async(resolver, url.c_str(), cancellable, on_lookup_done, &lookup);
  while (!lookup.done) {
    g_main_context_iteration(context, TRUE);
  }
  g_source_destroy(timer);
  g_source_unref(timer);
  g_object_unref(cancellable);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return lookup;
}

std::string_view scheme_of(std::string_view uri) {
  const auto colon = uri.find("://");
  return colon == std::string_view::npos ? std::string_view{} : uri.substr(0, colon);
}

// The scheme and authority of an address: a resolver's answer is kept per
// origin, as the API calls of one server share it whatever their path.
std::string_view origin_of(std::string_view url) {
  const auto colon = url.find("://");
  if (colon == std::string_view::npos) return url;
  const auto end = url.find_first_of("/?#", colon + 3);
  return url.substr(0, end);
}

// Counts the changes GIO reports to what a proxy decision rests on: the
// desktop's proxy settings (what its resolver reads) and the network (a PAC
// script or WPAD may answer differently on another one). The reports arrive
// on the global main context, which the program's main loop runs.
class ProxyWatch {
 public:
  static ProxyWatch& instance() {
    static ProxyWatch* watch = new ProxyWatch();  // kept for the life of the process
    return *watch;
  }
  std::uint64_t changes() const { return changes_.load(std::memory_order_acquire); }
  void bump() { changes_.fetch_add(1, std::memory_order_acq_rel); }

 private:
  ProxyWatch() {
    GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
    GSettingsSchema* schema = schemas == nullptr ? nullptr
        : g_settings_schema_source_lookup(schemas, "org.gnome.system.proxy", TRUE);
    if (schema != nullptr) {
      g_settings_schema_unref(schema);
      GSettings* settings = g_settings_new("org.gnome.system.proxy");
      watch(settings);
      for (const char* child : {"http", "https", "ftp", "socks"}) watch(g_settings_get_child(settings, child));
    }
    g_signal_connect(g_network_monitor_get_default(), "network-changed", G_CALLBACK(&on_network), this);
  }
  void watch(GSettings* settings) {
    g_signal_connect(settings, "changed", G_CALLBACK(&on_settings), this);
  }
  static void on_settings(GSettings*, gchar*, gpointer self) { static_cast<ProxyWatch*>(self)->bump(); }
  static void on_network(GNetworkMonitor*, gboolean, gpointer self) { static_cast<ProxyWatch*>(self)->bump(); }

  std::atomic<std::uint64_t> changes_{0};
};

// The answers of the resolver by origin, dropped (and wiped: they may hold
// proxy credentials) when GIO reports a change, and after a minute at most,
// for resolvers whose sources GIO does not watch.
class ProxyCache {
 public:
  static ProxyCache& instance() {
    static ProxyCache* cache = new ProxyCache();
    return *cache;
  }

  std::optional<std::string> find(std::string_view origin, std::uint64_t changes) {
    const std::lock_guard guard(lock_);
    forget_if_stale(changes);
    const auto found = answers_.find(std::string(origin));
    if (found == answers_.end()) return std::nullopt;
    return found->second;
  }

  void keep(std::string_view origin, const std::string& proxy, std::uint64_t changes) {
    const std::lock_guard guard(lock_);
    forget_if_stale(changes);
    if (changes != changes_) return;  // looked up before the latest change
    answers_.insert_or_assign(std::string(origin), proxy);
  }

 private:
  static constexpr auto kLongest = std::chrono::minutes(1);

  void forget_if_stale(std::uint64_t changes) {
    const auto now = Clock::now();
    if (changes <= changes_ && now - since_ < kLongest) return;
    for (auto& [origin, proxy] : answers_) secure_wipe(proxy.data(), proxy.size());
    answers_.clear();
    changes_ = std::max(changes_, changes);
    since_ = now;
  }

  std::mutex lock_;
  std::unordered_map<std::string, std::string> answers_;
  std::uint64_t changes_ = 0;
  Clock::time_point since_ = Clock::now();
};

Result<std::string, Error> look_up(const std::string& url, Clock::time_point deadline);

}  // namespace

std::optional<std::string> curl_proxy_from_gio(std::string_view gio_proxy) {
  // GIO's "socks" means "try SOCKS 5, then 4a, then 4", with names resolved
  // by the proxy; libcurl's nearest is SOCKS 5 with proxy-side resolution.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kSchemes{{
      {"http", "http"},
      {"https", "https"},
      {"socks", "socks5h"},
      {"socks5", "socks5h"},
      {"socks4a", "socks4a"},
      {"socks4", "socks4"},
  }};
  const std::string_view scheme = scheme_of(gio_proxy);
  if (scheme == "direct") {
    return std::string{};
  }
  const auto* found = std::find_if(kSchemes.begin(), kSchemes.end(),
                                   [&](const auto& entry) { return entry.first == scheme; });
  if (found == kSchemes.end() || gio_proxy.size() == scheme.size() + 3) {
    return std::nullopt;
  }
  std::string curl_proxy{found->second};
  curl_proxy.append(gio_proxy.substr(scheme.size()));
  return curl_proxy;
}

Result<std::string, Error> proxy_for(const std::string& url, Clock::time_point deadline) {
  // Taken before anything else, on this thread's global context: the watch's
  // reports must reach the main loop, not a private context of one lookup.
  const std::uint64_t changes = ProxyWatch::instance().changes();
  const std::string_view origin = origin_of(url);
  ProxyCache& cache = ProxyCache::instance();
  if (auto kept = cache.find(origin, changes)) return std::move(*kept);
  auto looked_up = look_up(url, deadline);
  if (looked_up) cache.keep(origin, *looked_up, changes);
  return looked_up;
}

namespace {

Result<std::string, Error> look_up(const std::string& url, Clock::time_point deadline) {
  const auto budget = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  if (budget.count() <= 0) {
    return unexpected(Error{ErrorKind::timeout, "the deadline passed before the request was sent"});
  }
  Lookup lookup = run_lookup(url, budget);
  if (lookup.proxies == nullptr) {
    const bool cancelled = g_error_matches(lookup.error, G_IO_ERROR, G_IO_ERROR_CANCELLED) != 0;
    std::string message = cancelled
                              ? "the proxy lookup did not finish before the deadline"
                              : std::string{"the proxy lookup failed: "} +
                                    (lookup.error != nullptr ? lookup.error->message : "no answer");
    g_clear_error(&lookup.error);
    return unexpected(Error{cancelled ? ErrorKind::timeout : ErrorKind::connect, message});
  }
  std::optional<std::string> chosen;
  for (gchar** proxy = lookup.proxies; *proxy != nullptr && !chosen; ++proxy) {
    chosen = curl_proxy_from_gio(*proxy);
  }
  // The list may hold proxy credentials: wipe it before it is freed.
  for (gchar** proxy = lookup.proxies; *proxy != nullptr; ++proxy) {
    secure_wipe(*proxy, std::char_traits<char>::length(*proxy));
  }
  g_strfreev(lookup.proxies);
  if (!chosen) {
    return unexpected(Error{ErrorKind::connect, "no usable proxy for this address"});
  }
  return std::move(*chosen);
}

}  // namespace

}  // namespace base::http::detail

namespace base::http {

void proxy_settings_changed() { detail::ProxyWatch::instance().bump(); }

}  // namespace base::http
