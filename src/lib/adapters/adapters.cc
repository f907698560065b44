/*
 * Answers the shell's two questions from the built-in configuration: which bytes a path serves and
 * whether a page may run a command.
 */
#include "src/lib/adapters/adapters.h"

#include <string>

#include "base/url/url.h"
#include "config/app/app_config.h"

namespace app {

base::Result<shell::Asset> EmbeddedAssetSource::fetch(std::string_view path) const {
  const std::string key = config::assets::resolve_asset_key(assets_, path);
  auto bytes = assets_.get(key);
  if (!bytes) return base::unexpected("cannot read the asset " + key + ": " + bytes.error());
  // An unreadable asset and an absent one fail with different messages.
  if (!*bytes) return base::unexpected("no asset " + key);
  shell::Asset asset;
  asset.content_type = std::string(config::assets::content_type(key));
  asset.body.assign((*bytes)->begin(), (*bytes)->end());
  if (key.ends_with(".html")) {
    const auto hashes = assets_.policy_hashes(key);
    asset.content_security_policy =
        config::assets::page_policy(config::content_security_policy(), hashes);
  }
  return asset;
}

bool TableAuthority::allows(const shell::PermissionQuery& query) const {
  auto parsed = base::url::parse(query.address);
  config::CallerPage page;
  // The page points into parsed, which must therefore live until decide() returns. Without a
  // parsed address the URL stays unset.
  if (parsed) page.url = &*parsed;
  return tables_->decide(query.command, query.window_label, query.webview_label, page).allowed;
}

}  // namespace app
