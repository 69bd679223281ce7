/*
 * Checks the permission manifest table that build_manifest_table produces: the order of its keys,
 * the permission and default-group counts of each manifest, the allow/deny pairing of each rule,
 * the stored order of default groups, and the application manifest's single rule. Every test reads
 * one table, built on first use through table(). manifest() and default_members() look entries up
 * by key through at(), so no test can add an entry to the table.
 */
#include "zovrin/config/manifests.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

using namespace zovrin::config;
using shell::acl::ManifestTable;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Built once, on the first call, and shared by every test. The table is const, so the order the
// tests run in cannot change what any of them sees.
const ManifestTable& table() {
  static const ManifestTable t = build_manifest_table();
  return t;
}

// The view is copied into a std::string for at(), which takes the table's own key type.
const shell::acl::PermissionManifest& manifest(std::string_view key) { return table().at(std::string(key)); }

// Dereferences default_group without checking it. Call it only for manifests that have a default
// group; __app-acl__ has none, as the counts test expects.
std::vector<std::string> default_members(std::string_view key) { return manifest(key).default_group->members; }

// Byte order puts __app-acl__ first because '_' (0x5F) is below every lowercase letter. core comes
// before core:app because a prefix sorts first, and clipboard-manager comes before core because
// 'l' is below 'o'.
TEST(ManifestTable, IteratesInByteOrderOfKeys) {
  std::vector<std::string> keys;
  for (const auto& [key, _] : table()) keys.push_back(key);
  EXPECT_THAT(
      keys, ElementsAre("__app-acl__", "autostart", "clipboard-manager", "core", "core:app", "core:event", "core:image",
                        "core:menu", "core:path", "core:resources", "core:tray", "core:webview", "core:window",
                        "deep-link", "dialog", "global-shortcut", "notification", "os", "shell", "updater"));
}

// default_members of -1 means the manifest must have no default group at all. A value of 0 means
// the group exists but is empty.
struct Counts {
  const char* key;
  std::size_t permissions;
  int default_members;  // -1: no default group
};

TEST(ManifestTable, PermissionAndDefaultGroupCountsPerManifest) {
  const Counts expected[] = {
      {"__app-acl__", 1, -1},
      {"autostart", 6, 3},
      {"clipboard-manager", 12, 0},
      {"core", 0, 9},
      {"core:app", 30, 8},
      {"core:event", 8, 4},
      {"core:image", 10, 5},
      {"core:menu", 44, 22},
      {"core:path", 16, 8},
      {"core:resources", 2, 1},
      {"core:tray", 24, 12},
      {"core:webview", 36, 4},
      {"core:window", 156, 28},
      {"deep-link", 8, 1},
      {"dialog", 10, 3},
      {"global-shortcut", 10, 0},
      {"notification", 32, 16},
      {"os", 16, 7},
      {"shell", 10, 1},
      {"updater", 8, 4},
  };
  std::size_t total = 0;
  for (const auto& c : expected) {
    SCOPED_TRACE(c.key);
    const auto& m = manifest(c.key);
    EXPECT_EQ(m.permissions.size(), c.permissions);
    if (c.default_members < 0) {
      EXPECT_FALSE(m.default_group.has_value());
    } else {
      // ASSERT rather than EXPECT, because the next lines dereference default_group. A missing
      // group ends the whole test here instead of crashing.
      ASSERT_TRUE(m.default_group.has_value());
      EXPECT_EQ(m.default_group->identifier, "default");
      EXPECT_EQ(m.default_group->description, "");
      EXPECT_EQ(m.default_group->members.size(), static_cast<std::size_t>(c.default_members));
    }
    total += m.permissions.size();
  }
  // There are twenty rows above, so a table entry without a row here makes this count fail.
  EXPECT_EQ(table().size(), 20u);
  EXPECT_EQ(total, 439u);
}

TEST(ManifestTable, EveryRuleFollowsTheFormationRule) {
  for (const auto& [key, m] : table()) {
    EXPECT_FALSE(m.global_scope_schema.has_value()) << key;
    EXPECT_TRUE(m.named_groups.empty()) << key;
    std::string previous;
    for (const auto& [id, rule] : m.permissions) {
      SCOPED_TRACE(key + " " + id);
      EXPECT_EQ(id, rule.identifier);
      // previous starts empty, so the first id passes. Each later id must be strictly greater, so
      // a duplicate or out-of-order identifier fails.
      EXPECT_LT(previous, id);  // byte order
      previous = id;
      // Rules carry commands and nothing else: the description, both scope lists, platforms and
      // version must all be unset.
      EXPECT_FALSE(rule.description || rule.allowed_scopes || rule.denied_scopes || rule.platforms || rule.version);
      // The application manifest is exempt from the pairing below. Its single rule,
      // allow-app-commands, lists many commands and has no deny twin.
      if (key == app_manifest_key) continue;
      if (id.starts_with("allow-")) {
        ASSERT_EQ(rule.allowed_commands.size(), 1u);
        EXPECT_TRUE(rule.denied_commands.empty());
        // substr(6) drops the six characters of "allow-". For example, allow-open looks for
        // deny-open, whose denied list must equal this rule's one allowed command.
        auto twin = m.permissions.find("deny-" + id.substr(6));
        ASSERT_NE(twin, m.permissions.end());
        EXPECT_EQ(twin->second.denied_commands, rule.allowed_commands);
        EXPECT_TRUE(twin->second.allowed_commands.empty());
      } else {
        // Any id that is not an allow- id must be a deny- id that names exactly one command and
        // has its allow twin. substr(5) drops "deny-".
        ASSERT_TRUE(id.starts_with("deny-"));
        ASSERT_EQ(rule.denied_commands.size(), 1u);
        EXPECT_TRUE(m.permissions.contains("allow-" + id.substr(5)));
      }
    }
    // Members of a core area's or plug-in's default group are its own allow permissions.
    if (m.default_group && key != "core")
      for (const auto& member : m.default_group->members) {
        // The core manifest is skipped by the condition above because its default group lists
        // other manifests' default groups, such as core:path:default, not permissions of its own.
        EXPECT_TRUE(member.starts_with("allow-")) << key << " " << member;
        EXPECT_TRUE(m.permissions.contains(member)) << key << " " << member;
      }
  }
}

TEST(ManifestTable, DefaultGroupsKeepTheirStoredOrder) {
  // Default-group members are compared in their stored order, not in byte order as permission
  // identifiers are.
  EXPECT_THAT(default_members("autostart"), ElementsAre("allow-enable", "allow-disable", "allow-is-enabled"));
  EXPECT_THAT(default_members("dialog"), ElementsAre("allow-message", "allow-save", "allow-open"));
  EXPECT_THAT(default_members("core"), ElementsAre("core:path:default", "core:event:default", "core:window:default",
                                                   "core:webview:default", "core:app:default", "core:image:default",
                                                   "core:resources:default", "core:menu:default", "core:tray:default"));
  EXPECT_THAT(default_members("core:event"),
              ElementsAre("allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"));
  auto window = default_members("core:window");
  EXPECT_EQ(window.front(), "allow-get-all-windows");
  EXPECT_EQ(window.back(), "allow-internal-toggle-maximize");
  auto os = default_members("os");
  // allow-hostname must not appear in the os default group.
  EXPECT_EQ(std::count(os.begin(), os.end(), "allow-hostname"), 0);
  // These two default groups exist but are empty, which matches the 0 in the counts table.
  EXPECT_TRUE(manifest("global-shortcut").default_group->members.empty());
  EXPECT_TRUE(manifest("clipboard-manager").default_group->members.empty());
}

TEST(ManifestTable, DialogAliasesAllNameTheMessageCommand) {
  const auto& dialog = manifest("dialog");
  std::vector<std::string> ids;
  for (const auto& [id, _] : dialog.permissions) ids.push_back(id);
  EXPECT_THAT(ids, ElementsAre("allow-ask", "allow-confirm", "allow-message", "allow-open", "allow-save", "deny-ask",
                               "deny-confirm", "deny-message", "deny-open", "deny-save"));
  // ask, confirm and message all name the single command message, so three allow permissions (and
  // three deny permissions) cover the same command.
  for (const char* id : {"allow-ask", "allow-confirm", "allow-message"})
    EXPECT_THAT(dialog.permissions.at(id).allowed_commands, ElementsAre("message")) << id;
  for (const char* id : {"deny-ask", "deny-confirm", "deny-message"})
    EXPECT_THAT(dialog.permissions.at(id).denied_commands, ElementsAre("message")) << id;
  EXPECT_THAT(dialog.permissions.at("allow-open").allowed_commands, ElementsAre("open"));
  // dialog and shell both have an allow-open, each naming its own open command. Identifiers are
  // only unique within one manifest.
  EXPECT_THAT(manifest("shell").permissions.at("allow-open").allowed_commands, ElementsAre("open"));
}

TEST(ManifestTable, ApplicationManifestListsTheOwnCommandsInOrder) {
  const auto& app = manifest(app_manifest_key);
  ASSERT_EQ(app.permissions.size(), 1u);
  const auto& rule = app.permissions.at("allow-app-commands");
  // The rule must match page_commands element by element, so the order of page_commands is part of
  // what is checked.
  EXPECT_THAT(rule.allowed_commands, ElementsAreArray(page_commands));
  EXPECT_EQ(rule.allowed_commands.front(), "get_version");
  EXPECT_EQ(rule.allowed_commands.back(), "set_launch_at_login");
  EXPECT_TRUE(rule.denied_commands.empty());
}

TEST(ManifestTable, IdentifiersTurnEveryUnderscoreIntoAHyphen) {
  struct Case {
    const char* manifest;
    const char* identifier;
    const char* command;
  };
  // Each identifier is "allow-" followed by the command with every underscore turned into a
  // hyphen. For example, set_show_menu_on_left_click becomes allow-set-show-menu-on-left-click.
  const Case cases[] = {
      {"core:window", "allow-set-visible-on-all-workspaces", "set_visible_on_all_workspaces"},
      {"core:tray", "allow-set-show-menu-on-left-click", "set_show_menu_on_left_click"},
      {"core:menu", "allow-set-as-help-menu-for-nsapp", "set_as_help_menu_for_nsapp"},
      {"updater", "allow-download-and-install", "download_and_install"},
      {"global-shortcut", "allow-register-all", "register_all"},
  };
  for (const auto& c : cases)
    EXPECT_THAT(manifest(c.manifest).permissions.at(c.identifier).allowed_commands, ElementsAre(c.command))
        << c.identifier;
}

}  // namespace
