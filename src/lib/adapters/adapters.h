#pragma once
// The built-in configuration behind the shell's interfaces: the embedded
// assets as the shell's asset source, the permission tables as its authority.

#include <memory>
#include <string_view>

#include "config/assets/asset_set.h"
#include "config/permissions/permissions.h"
#include "shell/assets.h"
#include "shell/commands.h"

namespace app {

// Serves the embedded set: the key the path resolves to, its content type,
// and for HTML pages the application policy with the page's script hashes.
class EmbeddedAssetSource final : public shell::AssetSource {
 public:
  explicit EmbeddedAssetSource(const config::assets::AssetSet& assets) : assets_(assets) {}
  [[nodiscard]] base::Result<shell::Asset> fetch(std::string_view path) const override;

 private:
  const config::assets::AssetSet& assets_;
};

// Decides every call with the tables. The caller's address is parsed here;
// one that does not parse is no page of anyone's and matches no grant.
class TableAuthority final : public shell::PermissionAuthority {
 public:
  explicit TableAuthority(std::shared_ptr<config::PermissionAuthority> tables)
      : tables_(std::move(tables)) {}
  [[nodiscard]] bool allows(const shell::PermissionQuery& query) const override;
  // For the connection, which adds a business's capability at run time.
  [[nodiscard]] config::PermissionAuthority& tables() const { return *tables_; }

 private:
  std::shared_ptr<config::PermissionAuthority> tables_;
};

}  // namespace app
