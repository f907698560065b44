#pragma once
// The application context: everything the shell needs before it can open a
// window, built once from the built-in configuration and only read afterwards.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/result/result.h"
#include "config/app/app_config.h"
#include "config/assets/asset_set.h"
#include "platform/icon/icon.h"
#include "shell/application.h"
#include "src/lib/adapters/adapters.h"

namespace app {

struct AppContext {
  std::string product_name;
  std::string identifier;
  config::SemanticVersion version;
  std::shared_ptr<const EmbeddedAssetSource> assets;
  std::shared_ptr<TableAuthority> authority;  // receives each connection's grant
  shell::WindowOptions launcher;              // `connection`, created hidden
  // The program's own icon images, every size; empty when they did not load.
  std::vector<platform::icon::RgbaImage> default_window_icon;
};

// The window icon from the images at `paths` (resource paths). When one does
// not load, writes the warning to standard error and gives none at all.
[[nodiscard]] std::vector<platform::icon::RgbaImage> load_default_window_icon(
    const std::vector<std::string>& paths);

[[nodiscard]] base::Result<AppContext> build_app_context(const config::assets::AssetSet& assets);

// build_app_context on a thread of its own with an 8 MiB stack, waited for.
[[nodiscard]] base::Result<AppContext> build_context_on_thread(
    const config::assets::AssetSet& assets);

// The labels whose windows keep their size, place and maximised state.
[[nodiscard]] bool window_state_filter(std::string_view label);

// The shell's options for this context: the per-user folders (configuration
// and data created 0700 when missing), the pages, the tables and the launcher.
[[nodiscard]] base::Result<shell::ApplicationOptions> application_options(
    const AppContext& context);

}  // namespace app
