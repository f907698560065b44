#include "src/lib/gate/window_gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "config/commands/commands.h"
#include "config/permissions/permissions.h"

namespace app {
namespace {

TEST(WindowGate, PosCommandsOnlyFromPos) {
  const std::vector<std::tuple<std::string_view, std::string_view, bool>> cases = {
      {"store_save", "pos", true},
      {"store_save", "connection", false},
      {"store_save", "workspace", false},
      {"store_save", "POS", false},
      {"store_save", "pos ", false},
      {"store_save", "pos2", false},
      {"store_save", "", false},
      {"store_scopes", "connection", false},
      {"store_keys", "workspace", false},
      {"cache_offline_context", "document-1", false},
      {"platform_name", "printer-settings", false},
      {"open_pos", "connection", true},
      {"open_pos", "workspace", true},
      {"connect", "pos", true},
      {"thermal_request", "workspace", true},
      {"no_such_command", "workspace", true},
      {"Store_save", "connection", true},
  };
  for (const auto& [command, label, allowed] : cases) {
    EXPECT_EQ(command_allowed_for_window(command, label), allowed) << command << " from " << label;
  }
}

struct Caller {
  std::string_view window;
  std::string_view page;
};

constexpr std::string_view kPosPage = "tavrenhold-app://localhost/pos/index.html";
constexpr std::string_view kLauncherPage = "tavrenhold-app://localhost/index.html";
constexpr std::string_view kPrintersPage = "tavrenhold-app://localhost/printers.html";
constexpr std::string_view kShopPage = "https://shop.example/dashboard";

// Every window but `pos`, on the pages each is normally granted, and `pos` on
// pages it is not.
const std::vector<Caller> kOtherCallers = {
    {"connection", kLauncherPage}, {"printer-settings", kPrintersPage}, {"workspace", kShopPage},
    {"document-1", kShopPage},     {"workspace", kPosPage},             {"pos", kShopPage},
};

bool authority_allows(const config::PermissionAuthority& authority, std::string_view command,
                      const Caller& caller) {
  auto page = base::url::parse(caller.page);
  EXPECT_TRUE(page) << caller.page;
  return authority.decide(command, caller.window, caller.window, {&*page}).allowed;
}

// The gate's POS-only commands are the `pos` grant and in no other grant: the
// authority lets them through from `pos` alone, and the launcher and
// dashboard windows are refused them by the authority and by the gate.
TEST(WindowGate, PosOnlyCommandsAreThePosGrantAndNoOther) {
  config::PermissionAuthority authority;
  ASSERT_TRUE(authority.add_capability(
      config::business_capability("desktop-remote-1", base::url::parse(kShopPage)->origin())));
  const auto pos_only = pos_only_commands();
  EXPECT_FALSE(pos_only.empty());
  for (const auto command : pos_only) {
    SCOPED_TRACE(command);
    EXPECT_TRUE(authority_allows(authority, command, {"pos", kPosPage}));
    EXPECT_TRUE(command_allowed_for_window(command, "pos"));
    for (const Caller& caller : kOtherCallers) {
      EXPECT_FALSE(authority_allows(authority, command, caller)) << caller.window << " " << caller.page;
      if (caller.window != "pos") {
        EXPECT_FALSE(command_allowed_for_window(command, caller.window));
      }
    }
  }
}

// Commands of the other grants pass the gate from every window: their own
// checks and the authority decide them.
TEST(WindowGate, OtherCommandsPassTheGateEverywhere) {
  const auto pos_only = pos_only_commands();
  for (const config::CommandSpec& spec : config::command_specs()) {
    const bool is_pos_only = std::find(pos_only.begin(), pos_only.end(), spec.name) != pos_only.end();
    EXPECT_EQ(is_pos_only, spec.granted_to == config::GrantedTo::pos) << spec.name;
    if (is_pos_only) continue;
    for (const auto label : {"pos", "connection", "printer-settings", "workspace", "document-1", ""}) {
      EXPECT_TRUE(command_allowed_for_window(spec.name, label)) << spec.name << " from " << label;
    }
  }
}

}  // namespace
}  // namespace app
