/*
 * Turns the built-in configuration into an AppContext, and a finished context into the options the
 * shell starts with. The context is built on a thread of its own with a larger stack while the
 * caller blocks, so to the caller it looks like an ordinary call. Failures travel back as text in
 * a base::Result; an icon that does not load is milder and only leaves the icon list empty. The
 * per-user folders are resolved in the second step, from the identifier the context carries.
 */
#include "src/lib/startup/context.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "config/icons/icons.h"
#include "platform/folders/folders.h"
#include "shell/app_origin.h"

namespace app {
namespace {

// 8 × 1024 × 1024 = 8,388,608 bytes. The error texts in build_context_on_thread spell this size
// out, so they change together with it.
constexpr std::size_t kContextStackBytes = 8u * 1024u * 1024u;

shell::WindowOptions launcher_window() {
  const config::WindowConfig& configured = config::connection_window();
  shell::WindowOptions options;
  options.label = std::string(configured.label);
  options.title = std::string(configured.title);
  options.inner_size = {configured.width, configured.height};
  options.min_inner_size = shell::Size{configured.min_width, configured.min_height};
  options.center = configured.center;
  options.visible = configured.visible;
  options.web_view.url = shell::app_page_address(configured.url);
  return options;
}

// The web views' cache: $XDG_CACHE_HOME/<identifier>, else ~/.cache/<identifier>.
std::optional<std::filesystem::path> cache_directory(std::string_view identifier) {
  const char* cache_home = std::getenv("XDG_CACHE_HOME");
  // An empty or relative value is passed over, so the cache does not depend on the directory the
  // program was started from. With XDG_CACHE_HOME=cache and HOME=/home/user the result is
  // /home/user/.cache/<identifier>.
  if (cache_home && cache_home[0] == '/') return std::filesystem::path(cache_home) / identifier;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::filesystem::path(home) / ".cache" / identifier;
  return std::nullopt;
}

// Shared by two threads without a lock: the starter fills `assets` before pthread_create and reads
// `result` only after pthread_join. It lives on the starter's stack, so the join must come before
// that function returns.
struct ContextJob {
  const config::assets::AssetSet* assets;
  std::optional<base::Result<AppContext>> result;
};

void* build_on_thread(void* raw) {
  auto* job = static_cast<ContextJob*>(raw);
  // An exception that left a thread's start function would end the process, so it becomes an
  // ordinary error result here.
  try {
    job->result.emplace(build_app_context(*job->assets));
  } catch (const std::exception& error) {
    job->result.emplace(base::unexpected(std::string(error.what())));
  }
  return nullptr;
}

}  // namespace

std::vector<platform::icon::RgbaImage> load_default_window_icon(const std::vector<std::string>& paths) {
  std::vector<platform::icon::RgbaImage> images;
  for (const std::string& path : paths) {
    auto image = platform::icon::load_resource(path);
    if (!image) {
      std::fprintf(stderr, "Could not load the window icon: %s\n", image.error().c_str());
      return {};
    }
    images.push_back(std::move(*image));
  }
  return images;
}

base::Result<AppContext> build_app_context(const config::assets::AssetSet& assets) {
  auto version = config::parse_semantic_version(config::kVersionText);
  if (!version) return base::unexpected("the version does not parse: " + version.error());
  AppContext context;
  context.product_name = std::string(config::kProductName);
  context.identifier = std::string(config::kIdentifier);
  context.version = std::move(*version);
  context.launcher = launcher_window();
  // Copying the context copies this pointer and the authority's, so the copies share one source
  // and one authority.
  context.assets = std::make_shared<const EmbeddedAssetSource>(assets);
  context.default_window_icon = load_default_window_icon(config::icons::window_icon_paths());
  context.authority = std::make_shared<TableAuthority>(std::make_shared<config::PermissionAuthority>());
  return context;
}

base::Result<AppContext> build_context_on_thread(const config::assets::AssetSet& assets) {
  ContextJob job{&assets, std::nullopt};
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    return base::unexpected(std::string("unable to create thread with 8MiB stack"));
  }
  pthread_t thread{};
  // The && keeps a refused stack size from starting a thread with the default one. `thread` holds
  // a usable handle only when `created` is true.
  const bool created = pthread_attr_setstacksize(&attributes, kContextStackBytes) == 0 &&
                       pthread_create(&thread, &attributes, &build_on_thread, &job) == 0;
  pthread_attr_destroy(&attributes);
  if (!created) return base::unexpected(std::string("unable to create thread with 8MiB stack"));
  // Linux allows 15 characters for a thread name; this one has 11.
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  if (!job.result) return base::unexpected(std::string("the context thread gave no result"));
  return std::move(*job.result);
}

// application_options repeats these two labels in window_state_labels; keep both lists the same.
bool window_state_filter(std::string_view label) { return label == "pos" || label == "workspace"; }

base::Result<shell::ApplicationOptions> application_options(const AppContext& context) {
  auto config_dir = platform::folders::config_dir(context.identifier);
  if (!config_dir) return base::unexpected("configuration directory: " + config_dir.error());
  auto data_dir = platform::folders::data_dir(context.identifier);
  if (!data_dir) return base::unexpected("data directory: " + data_dir.error());
  auto cache_dir = cache_directory(context.identifier);
  if (!cache_dir) return base::unexpected(std::string("cache directory: no home folder"));
  shell::ApplicationOptions options;
  options.application_id = context.identifier;
  options.product_name = context.product_name;
  options.config_directory = *config_dir;
  // A subfolder keeps the web view's files apart from thermal.sqlite, which setup opens directly
  // in the data folder.
  options.data_directory = *data_dir / "webview";
  options.cache_directory = *cache_dir;
  options.assets = context.assets;
  options.authority = context.authority;
  options.window_state_labels = {"pos", "workspace"};
  options.windows = {context.launcher};
  options.default_window_icon = context.default_window_icon;
  return options;
}

}  // namespace app
