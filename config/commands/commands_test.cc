/*
 * Checks the rules the command table has to keep as rows are added: well-formed unique names in
 * order, exact lookup, and a grant listing that accounts for every row.
 */
#include "config/commands/commands.h"

#include <gtest/gtest.h>

namespace config {
namespace {

bool is_snake_case(std::string_view name) {
  // The empty check comes first because front() and back() need at least one character.
  if (name.empty() || name.front() == '_' || name.back() == '_') return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

TEST(CommandTable, NamesAreSnakeCaseUniqueAndInNameOrder) {
  const auto specs = command_specs();
  for (std::size_t i = 0; i < specs.size(); ++i) {
    EXPECT_TRUE(is_snake_case(specs[i].name)) << specs[i].name;
    if (i > 0) {
      // Strictly less proves order and uniqueness at once, since a repeated name would compare
      // equal.
      EXPECT_LT(specs[i - 1].name, specs[i].name) << "at " << specs[i].name;
    }
  }
}

TEST(CommandTable, LookupIsExact) {
  for (const CommandSpec& spec : command_specs()) {
    const CommandSpec* found = find_command_spec(spec.name);
    ASSERT_NE(found, nullptr) << spec.name;
    EXPECT_EQ(found->name, spec.name);
  }
  for (std::string_view name : {"Connect", "connect ", " connect", "", "plugin:window|close", "store"}) {
    EXPECT_EQ(find_command_spec(name), nullptr) << '"' << name << '"';
  }
}

TEST(CommandTable, EachGrantListsItsCommandsInNameOrder) {
  std::size_t total = 0;
  for (const GrantedTo grant : {GrantedTo::connection, GrantedTo::printer_settings, GrantedTo::pos,
                                GrantedTo::business}) {
    const auto names = commands_granted_to(grant);
    EXPECT_FALSE(names.empty());
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    for (const auto name : names) EXPECT_EQ(find_command_spec(name)->granted_to, grant) << name;
    total += names.size();
  }
  // A row has one grant, so the lists must add up to the table. A new GrantedTo value with
  // commands makes this fail until it joins the loop above.
  EXPECT_EQ(total, command_specs().size());
}

}  // namespace
}  // namespace config
