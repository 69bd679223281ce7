#include "zovrin/config/access_table.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "zovrin/config/build_settings.hpp"
#include "zovrin/config/context.hpp"
#include "zovrin/config/manifests.hpp"

using namespace zovrin::config;
using shell::acl::CallOrigin;
using shell::acl::OriginContext;
using shell::acl::RuntimeAuthority;

namespace {

const AppContext& context() {
  static const AppContext ctx = std::get<AppContext>(build_app_context(FrontendAssetTable::compiled()));
  return ctx;
}
const RuntimeAuthority& authority() { return *context().authority; }

std::string https(std::string_view host, std::string_view rest = "/") {
  return "https://" + std::string(host) + std::string(rest);
}

std::vector<std::string> with_prefix(std::string_view prefix, std::initializer_list<const char*> names) {
  std::vector<std::string> out;
  for (const char* n : names) out.push_back(std::string(prefix) + n);
  return out;
}

// The granted keys, written out by group as the product defines them.
std::vector<std::string> expected_keys() {
  std::vector<std::string> keys(page_commands.begin(), page_commands.end());
  auto add = [&](std::string_view group, std::initializer_list<const char*> names) {
    auto more = with_prefix("plugin:" + std::string(group) + "|", names);
    keys.insert(keys.end(), more.begin(), more.end());
  };
  add("app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
              "version", "shell_version"});
  add("event", {"emit", "emit_to", "listen", "unlisten"});
  add("image", {"from_bytes", "from_path", "new", "rgba", "size"});
  add("menu", {"append",
               "create_default",
               "get",
               "insert",
               "is_checked",
               "is_enabled",
               "items",
               "new",
               "popup",
               "prepend",
               "remove",
               "remove_at",
               "set_accelerator",
               "set_as_app_menu",
               "set_as_help_menu_for_nsapp",
               "set_as_window_menu",
               "set_as_windows_menu_for_nsapp",
               "set_checked",
               "set_enabled",
               "set_icon",
               "set_text",
               "text"});
  add("path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"});
  add("resources", {"close"});
  add("tray",
      {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
       "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"});
  add("webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"});
  add("window", {"activity_name",
                 "available_monitors",
                 "close",
                 "current_monitor",
                 "cursor_position",
                 "get_all_windows",
                 "hide",
                 "inner_position",
                 "inner_size",
                 "internal_toggle_maximize",
                 "is_always_on_top",
                 "is_closable",
                 "is_decorated",
                 "is_enabled",
                 "is_focused",
                 "is_fullscreen",
                 "is_maximizable",
                 "is_maximized",
                 "is_minimizable",
                 "is_minimized",
                 "is_resizable",
                 "is_visible",
                 "maximize",
                 "minimize",
                 "monitor_from_point",
                 "outer_position",
                 "outer_size",
                 "primary_monitor",
                 "scale_factor",
                 "scene_identifier",
                 "set_focus",
                 "show",
                 "theme",
                 "title",
                 "unmaximize"});
  add("autostart", {"disable", "enable", "is_enabled"});
  add("clipboard-manager", {"read_text", "write_text"});
  add("deep-link", {"get_current"});
  add("dialog", {"open", "save"});
  add("global-shortcut", {"is_registered", "register", "unregister"});
  add("notification", {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
                       "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
                       "register_action_types", "register_listener", "remove_active", "request_permission", "show"});
  add("os", {"platform", "version"});
  add("shell", {"open"});
  add("updater", {"check", "download_and_install"});
  std::sort(keys.begin(), keys.end());
  return keys;
}

const std::set<std::string> double_run_keys = {"plugin:app|name",
                                               "plugin:app|version",
                                               "plugin:deep-link|get_current",
                                               "plugin:notification|is_permission_granted",
                                               "plugin:notification|notify",
                                               "plugin:notification|request_permission",
                                               "plugin:window|is_maximized",
                                               "plugin:window|is_visible"};

TEST(CommandAccessTable, HoldsTheGrantedKeysInByteOrder) {
  const auto& resolved = authority().resolved();
  std::vector<std::string> keys;
  for (const auto& [key, _] : resolved.allowed) keys.push_back(key);
  EXPECT_EQ(keys.size(), 155u);
  EXPECT_EQ(keys, expected_keys());
  // The plugin: keys sit between open_url and press_key.
  auto first_plugin = std::find_if(keys.begin(), keys.end(), [](auto& k) { return k.starts_with("plugin:"); });
  ASSERT_NE(first_plugin, keys.begin());
  EXPECT_EQ(*(first_plugin - 1), "open_url");
  EXPECT_EQ(*(first_plugin + 131), "press_key");
  EXPECT_TRUE(resolved.denied.empty());
  EXPECT_TRUE(resolved.command_scopes.empty());
  EXPECT_TRUE(resolved.global_scopes.empty());
  EXPECT_TRUE(resolved.app_acl);
}

TEST(CommandAccessTable, GrantsComeInRunsOfFourOriginsAndEightKeysHaveTwo) {
  std::size_t grants = 0, local = 0;
  std::set<std::string> doubled;
  const std::string hosts[] = {std::string(settings::web_host), std::string(settings::second_host),
                               std::string(settings::signin_host)};
  for (const auto& [key, list] : authority().resolved().allowed) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(list.size() == 4 || list.size() == 8);
    if (list.size() == 8) doubled.insert(key);
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto& g = list[i];
      ASSERT_EQ(g.window_patterns.size(), 1u);
      EXPECT_EQ(g.window_patterns[0].text(), "main");
      EXPECT_TRUE(g.webview_patterns.empty());
      EXPECT_FALSE(g.scope_id.has_value());
      if (i % 4 == 0) {
        EXPECT_EQ(g.origin.kind, OriginContext::Kind::local);
        ++local;
      } else {
        ASSERT_EQ(g.origin.kind, OriginContext::Kind::remote);
        EXPECT_EQ(g.origin.remote->host(), hosts[i % 4 - 1]);
      }
    }
    grants += list.size();
  }
  EXPECT_EQ(grants, 652u);
  EXPECT_EQ(local, 163u);
  EXPECT_EQ(doubled, double_run_keys);
}

TEST(Admission, EveryKeyIsAdmittedFromEachOriginInWindowMain) {
  const std::vector<std::string> pages = {
      https(settings::web_host, "/dashboard"), https(settings::web_host, "/dashboard/profile?tab=2#top"),
      https(settings::second_host, "/"), https(settings::signin_host, "/__/auth/handler?x=1")};
  for (const auto& key : expected_keys()) {
    auto local = authority().resolve_access(key, "main", "main", CallOrigin::local_content());
    ASSERT_TRUE(local.ok()) << key << ": " << local.error();
    EXPECT_EQ(local->size(), double_run_keys.contains(key) ? 2u : 1u) << key;
    for (const auto& page : pages) {
      auto remote = authority().resolve_access(key, "main", "main", CallOrigin::page(page));
      EXPECT_TRUE(remote.ok()) << key << " from " << page;
    }
  }
}

TEST(Admission, RefusesWithTheAclText) {
  const std::string web(settings::web_host);
  const std::optional<std::string> local;  // the application's own content
  struct Case {
    std::string key, window;
    std::optional<std::string> url;
  };
  const std::vector<Case> refused = {
      {"type_text", "main", "http://" + web + "/dashboard"},
      {"type_text", "main", https(web + ":8443", "/dashboard")},
      {"type_text", "main", https(web + ":80", "/dashboard")},
      {"type_text", "main", https(web + ".evil.example", "/")},
      {"type_text", "main", https("evil" + web, "/")},
      {"type_text", "main", https("x." + web, "/")},
      {"type_text", "main", https(web.substr(0, web.size() - 1), "/")},
      {"type_text", "main", https(web + "@evil.example", "/")},
      {"type_text", "main", "https://evil.example/@" + web},
      {"type_text", "main", https(web + ".", "/")},
      {"type_text", "main", "null"},
      {"type_text", "main", "file:///index.html"},
      {"type_text", "main", ""},
      {"Type_text", "main", local},
      {"type_text ", "main", local},
      {"plugin:dialog|message", "main", local},
      {"plugin:os|arch", "main", local},
      {"plugin:shell|execute", "main", local},
      {"plugin:updater|download", "main", local},
      {"plugin:window|set_title", "main", https(web, "/dashboard")},
      {"type_text", "Main", local},
      {"type_text", "settings", https(web, "/dashboard")},
      {"type_text", "", local},
      {"", "main", local},
  };
  for (const auto& c : refused) {
    auto origin = c.url ? CallOrigin::page(*c.url) : CallOrigin::local_content();
    auto r = authority().resolve_access(c.key, c.window, c.window, origin);
    ASSERT_FALSE(r.ok()) << c.key << " / " << c.window << " / " << c.url.value_or("(local)");
    EXPECT_EQ(r.error(), "Command " + c.key + " not allowed by ACL");
  }
}

TEST(Admission, DefaultPortWrittenOutAndLetterCaseOfSchemeAndHostAreAdmitted) {
  std::string web(settings::web_host), upper = web;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  for (const auto& url : {https(web + ":443", "/dashboard"), "HTTPS://" + upper + "/dashboard",
                          https("user:pw@" + web, "/x"), https(web, "")}) {
    EXPECT_TRUE(authority().resolve_access("type_text", "main", "main", CallOrigin::page(url)).ok()) << url;
  }
}

TEST(Resolution, BadPatternsFailWithTheParserText) {
  auto manifests = build_manifest_table();
  auto bad_window = app_capability("a.example", "b.example", "c.example");
  bad_window.windows = {"main["};
  auto r1 = resolve_capability(manifests, bad_window);
  ASSERT_FALSE(r1.ok());
  EXPECT_THAT(r1.error(), ::testing::HasSubstr("unclosed '['"));

  for (const char* host : {"", "Bad Host", "a..b", "-a.example", "a.example."}) {
    auto bad_origin = app_capability(host, "b.example", "c.example");
    EXPECT_FALSE(resolve_capability(manifests, bad_origin).ok()) << '"' << host << '"';
  }

  auto unknown = app_capability("a.example", "b.example", "c.example");
  unknown.permissions.push_back({"dialog", "allow-nothing"});
  EXPECT_FALSE(resolve_capability(manifests, unknown).ok());
}

TEST(Resolution, AGlobWindowPatternMatchesWholeLabelsOnly) {
  auto manifests = build_manifest_table();
  auto cap = app_capability("a.example", "b.example", "c.example");
  cap.windows = {"main-*"};
  auto resolved = resolve_capability(manifests, cap);
  ASSERT_TRUE(resolved.ok());
  RuntimeAuthority auth(std::move(manifests), std::move(*resolved));
  auto local = CallOrigin::local_content();
  EXPECT_TRUE(auth.resolve_access("get_version", "main-2", "", local).ok());
  EXPECT_FALSE(auth.resolve_access("get_version", "main", "", local).ok());
  EXPECT_FALSE(auth.resolve_access("get_version", "MAIN-2", "", local).ok());
  EXPECT_FALSE(auth.resolve_access("get_version", std::string("main-2\0x", 8), "", local).ok());
}

TEST(Admission, UnsetAppAclAdmitsOwnCommandsUnchecked) {
  shell::acl::ResolvedAcl none;
  RuntimeAuthority auth(shell::acl::ManifestTable{}, std::move(none));
  EXPECT_TRUE(auth.resolve_access("type_text", "other", "", CallOrigin::page("http://x/")).ok());
  EXPECT_FALSE(auth.resolve_access("plugin:os|arch", "main", "", CallOrigin::local_content()).ok());
}

}  // namespace

namespace {

TEST(Admission, AnswersOddInputWithoutThrowing) {
  const std::string big(1 << 20, 'a');
  const std::string bad_utf8 = "\xff\xfe\xc3(\xed\xa0\x80";
  const std::string with_nul("type_text\0", 10);
  const std::vector<std::string> texts = {"", big, bad_utf8, with_nul, "https://" + big, "https://" + bad_utf8 + "/"};
  for (const auto& key : texts)
    for (const auto& label : texts)
      for (const auto& url : texts) {
        auto r = authority().resolve_access(key, label, label, CallOrigin::page(url));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().size(), key.size() + 27);
      }
  EXPECT_TRUE(authority().resolve_access("type_text", "main", big, CallOrigin::local_content()).ok());
}

}  // namespace
