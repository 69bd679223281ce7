#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "zovrin/config/build_settings.hpp"
#include "zovrin/config/context.hpp"

using namespace zovrin::config;
using ::testing::ElementsAre;

namespace {

AppContext build() { return std::get<AppContext>(build_app_context(FrontendAssetTable::compiled())); }

TEST(AppConfiguration, CarriesTheProductValues) {
  auto ctx = build();
  const auto& c = ctx.config;
  EXPECT_EQ(c.product_name, "Zovrin");
  EXPECT_EQ(c.version, "1.2.23");
  EXPECT_EQ(c.identifier, "com.zovrin.app");
  EXPECT_EQ(c.identifier.size(), 14u);
  EXPECT_FALSE(c.main_binary_name || c.schema);
  EXPECT_TRUE(c.app.windows.empty());
  EXPECT_TRUE(c.app.with_global_api);
  EXPECT_FALSE(c.app.tray_icon);
  EXPECT_FALSE(c.app.security.csp || c.app.security.dev_csp || c.app.security.freeze_prototype);
  EXPECT_FALSE(c.app.security.asset_protocol.enabled);
  EXPECT_TRUE(c.app.security.capabilities.empty());
  EXPECT_FALSE(c.app.security.isolation_dir);
  EXPECT_EQ(c.build.frontend_dist, "../frontend-placeholder");
  EXPECT_TRUE(c.bundle.active);
  EXPECT_THAT(c.bundle.icon, ElementsAre("icons/icon.png", "icons/icon.ico", "../assets/icon.icns"));
}

TEST(PluginSettings, HoldsDeepLinkAndUpdaterEntriesOnly) {
  auto plugins = make_plugin_settings();
  ASSERT_EQ(plugins.size(), 2u);
  EXPECT_EQ(plugins.at("deep-link").dump(), R"({"desktop":{"schemes":["zovrin"]}})");
  const auto& updater = plugins.at("updater");
  EXPECT_EQ(updater.at("active"), true);
  EXPECT_EQ(updater.at("dialog"), false);
  EXPECT_THAT(deep_link_schemes(plugins), ElementsAre("zovrin"));

  auto s = updater_settings(plugins);
  ASSERT_TRUE(s);
  EXPECT_THAT(s->endpoints, ElementsAre(std::string(settings::update_endpoint)));
  EXPECT_TRUE(s->endpoints[0].starts_with("https://"));
  EXPECT_EQ(s->pubkey.size(), 152u);
  EXPECT_EQ(s->pubkey, settings::updater_pubkey);
}

TEST(PluginSettings, UpdaterIgnoresItsUnusedKeys) {
  auto plugins = make_plugin_settings();
  plugins["updater"]["active"] = "anything";
  plugins["updater"]["dialog"] = nlohmann::json::array();
  auto s = updater_settings(plugins);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->endpoints.size(), 1u);
  EXPECT_FALSE(s->pubkey.empty());
}

TEST(PackageIdentity, VersionIsTheConfiguredText) {
  auto ctx = build();
  EXPECT_EQ(ctx.package_info.name, "Zovrin");
  EXPECT_EQ(ctx.package_info.crate_name, "zovrin");
  EXPECT_EQ(ctx.package_info.version.to_string(), "1.2.23");
  EXPECT_EQ(ctx.package_info.version, *shell::SemVer::parse(*ctx.config.version));
  EXPECT_TRUE(ctx.package_info.version.pre_release().empty());
}

TEST(FrontendAssets, LooksUpExactPathsAndDecodesThePage) {
  auto ctx = build();
  auto page = ctx.assets->get("/index.html");
  ASSERT_TRUE(page);
  std::string html(page->begin(), page->end());
  EXPECT_TRUE(html.starts_with("<!DOCTYPE html><html><head><meta charset=\"UTF-8\"><script>"));
  EXPECT_NE(html.find("window.location.href = \"" + dashboard_url() + "\";"), std::string::npos);
  EXPECT_TRUE(html.ends_with("</head><body></body></html>\n"));
  for (const char* missing : {"/", "/index.htm", "index.html", "/index.html/", "/INDEX.HTML", ""})
    EXPECT_FALSE(ctx.assets->get(missing)) << missing;
  EXPECT_TRUE(ctx.assets->csp_hashes("/index.html").empty());

  std::vector<std::string> paths;
  std::size_t stored = 0;
  ctx.assets->for_each([&](std::string_view path, std::span<const std::uint8_t> bytes) {
    paths.emplace_back(path);
    stored = bytes.size();
  });
  EXPECT_THAT(paths, ElementsAre("/index.html"));
  EXPECT_LT(stored, page->size());  // kept compressed
}

TEST(FrontendAssets, DamagedDataGivesNothing) {
  auto good = FrontendAssetTable::compiled();
  std::vector<std::uint8_t> stored;
  good.for_each([&](std::string_view, std::span<const std::uint8_t> b) { stored.assign(b.begin(), b.end()); });
  auto truncated = stored;
  truncated.resize(stored.size() / 2);
  auto trailing = stored;
  trailing.push_back(0x42);
  std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff};
  for (const auto* data : {&truncated, &trailing, &garbage}) {
    FrontendAssetTable table({{"/index.html", *data}});
    EXPECT_FALSE(table.get("/index.html"));
  }
}

TEST(ApplicationIcon, IsAnOpaque512SquareCompiledIn) {
  auto ctx = build();
  const auto& icon = ctx.default_window_icon;
  EXPECT_EQ(icon.width, 512u);
  EXPECT_EQ(icon.height, 512u);
  ASSERT_EQ(icon.rgba.size(), 1048576u);
  for (std::size_t i = 3; i < icon.rgba.size(); i += 4) ASSERT_EQ(icon.rgba[i], 255) << "pixel " << i / 4;
  EXPECT_FALSE(ctx.app_icon || ctx.tray_icon);
}

TEST(AppContext, CarriesTheTenPageApiScriptsCoreFirst) {
  auto ctx = build();
  ASSERT_EQ(ctx.global_api_scripts.size(), 10u);
  EXPECT_NE(ctx.global_api_scripts[0].find("__ZOVRIN_INTERNALS__"), std::string_view::npos);
  EXPECT_NE(ctx.global_api_scripts[9].find("plugin:updater|"), std::string_view::npos);
}

TEST(Settings, DashboardAndReportLinkFollowTheHosts) {
  EXPECT_EQ(dashboard_url(), "https://" + std::string(settings::web_host) + "/dashboard");
  EXPECT_EQ(report_link(),
            "mailto:" + std::string(settings::report_contact) + "?subject=Report%20Inappropriate%20AI%20Content");
}

}  // namespace
