// Permission, sign-in, window and launch-at-login commands through the
// dispatcher, on a handle with no desktop: exact reply texts, what the
// fake opener was given, and the launch-at-login file under a temp HOME.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fake_tools.hpp"
#include "recorded_call.hpp"
#include "shell/app.hpp"
#include "shell/launch_at_login.hpp"
#include "zovrin/automation.hpp"
#include "zovrin/config/build_settings.hpp"
#include "zovrin/dispatch.hpp"
#include "zovrin/permission_commands.hpp"
#include "zovrin/script.hpp"

namespace zovrin {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::Optional;

using testing::DesktopFree;

// Dispatches one call and gives its one answer as "resolve JSON" or
// "reject TEXT" (empty when it was not answered).
std::string dispatch(const shell::AppHandle& app, std::string command, json payload) {
  testing::RecordedCall c(std::move(command), std::move(payload), app);
  EXPECT_TRUE(dispatch_page_command(c.call));
  auto answers = c.answers->wait_for();
  EXPECT_EQ(answers.size(), 1u);
  return answers.empty() ? "" : answers.front();
}

class CommandBodies : public testing::FakeTools {
 protected:
  void SetUp() override {
    FakeTools::SetUp();
    use_automation_backend(make_applescript_automation);
  }
  shell::AppHandle app_ = std::make_shared<DesktopFree>();
};

TEST_F(CommandBodies, CheckPermissionsReadsTheProbe) {
  EXPECT_EQ(dispatch(app_, "check_permissions", json::object()),
            R"(resolve {"accessibility":true,"screenRecording":false})");
  EXPECT_THAT(recorded(), Optional(ElementsAre("osascript", "-e", std::string(FRONTMOST_APP_SCRIPT))));
  exits_with(1);
  EXPECT_EQ(dispatch(app_, "check_permissions", json::object()),
            R"(resolve {"accessibility":false,"screenRecording":false})");
  set_path((dir() / "nowhere").string());
  EXPECT_EQ(dispatch(app_, "check_permissions", json::object()),
            R"(resolve {"accessibility":false,"screenRecording":false})");
}

// Linux has no settings page for either permission: the page is still told
// that the user must act, and nothing is started.
TEST_F(CommandBodies, RequestPermissionOpensNothingOnLinux) {
  for (const char* perm : {"screen", "accessibility"})
    EXPECT_EQ(dispatch(app_, "request_permission", {{"permType", perm}}),
              R"(resolve {"granted":false,"needsManual":true})");
  for (const char* other : {"Screen", "Accessibility", "screenRecording", "screen ", ""})
    EXPECT_EQ(dispatch(app_, "request_permission", {{"permType", other}}), R"(resolve {"granted":false})") << other;
  EXPECT_EQ(dispatch(app_, "request_permission", {{"perm_type", "screen"}}),
            "reject " + shell::invalid_args_message("permType", "request_permission",
                                                    "command request_permission missing required key permType"));
  EXPECT_THAT(testing::children_after_reaping(), ::testing::IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(record_path()));
}

TEST_F(CommandBodies, RequestPermissionOpensOnlyTheTwoPanesOnMacOS) {
  const std::vector<std::pair<std::string, std::string_view>> panes = {{"screen", screen_recording_pane},
                                                                       {"accessibility", accessibility_pane}};
  for (const auto& [perm, pane] : panes) {
    std::filesystem::remove(record_path());
    const auto result = request_permission_on(PermissionSettings::privacy_panes, perm);
    EXPECT_EQ(json(result).dump(), R"({"granted":false,"needsManual":true})");
    EXPECT_THAT(recorded_eventually(record_path()), Optional(ElementsAre(std::string(system_opener), pane)));
  }
  std::filesystem::remove(record_path());
  for (const char* other : {"Screen", "Accessibility", "screenRecording", "screen ", ""})
    EXPECT_EQ(json(request_permission_on(PermissionSettings::privacy_panes, other)).dump(), R"({"granted":false})")
        << other;
  // A failed start of the opener is not reported.
  set_path((dir() / "nowhere").string());
  EXPECT_EQ(json(request_permission_on(PermissionSettings::privacy_panes, "accessibility")).dump(),
            R"({"granted":false,"needsManual":true})");
  EXPECT_THAT(testing::children_after_reaping(), ::testing::IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(record_path()));
}

TEST_F(CommandBodies, OpenBrowserAuthOpensTheProvidersSignInPage) {
  const std::string host(config::settings::api_host);
  for (const char* provider : {"apple", "google"}) {
    std::filesystem::remove(record_path());
    EXPECT_EQ(dispatch(app_, "open_browser_auth", {{"provider", provider}}), "resolve null");
    EXPECT_THAT(recorded_eventually(record_path()),
                Optional(ElementsAre(std::string(system_opener), "https://" + host + "/auth/desktop/" + provider)));
  }
  std::filesystem::remove(record_path());
  EXPECT_EQ(dispatch(app_, "open_browser_auth", {{"provider", "Apple"}}), "reject Unknown provider: Apple");
  EXPECT_EQ(dispatch(app_, "open_browser_auth", {{"provider", ""}}), "reject Unknown provider: ");
  EXPECT_EQ(dispatch(app_, "open_browser_auth", {{"provider", "google\n"}}), "reject Unknown provider: google\n");
  set_path((dir() / "nowhere").string());
  EXPECT_EQ(dispatch(app_, "open_browser_auth", {{"provider", "google"}}),
            "reject No such file or directory (os error 2)");
  EXPECT_THAT(testing::children_after_reaping(), ::testing::IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(record_path()));
}

TEST_F(CommandBodies, WindowCommandsWithoutWindowMainReplyNull) {
  for (const char* name : {"minimize_window", "maximize_window", "hide_window", "reload_window"})
    EXPECT_EQ(dispatch(app_, name, json{{"ignored", 1}}), "resolve null") << name;
}

TEST_F(CommandBodies, LaunchAtLoginThroughTheRegisteredComponent) {
  ::setenv("HOME", dir().c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  const std::filesystem::path app_path = dir() / "zovrin";
  std::ofstream(app_path) << "";
  app_->manage<shell::LaunchAtLogin>(shell::make_xdg_autostart({"Zovrin", app_path.string(), {}}));
  const auto file = dir() / ".config/autostart/Zovrin.desktop";

  EXPECT_EQ(dispatch(app_, "get_launch_at_login", json::object()), "resolve false");
  EXPECT_EQ(dispatch(app_, "set_launch_at_login", {{"enabled", "true"}}),
            "reject " + shell::invalid_args_message("enabled", "set_launch_at_login",
                                                    "invalid type: string \"true\", expected a boolean"));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(dispatch(app_, "set_launch_at_login", {{"enabled", true}}), "resolve null");
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(dispatch(app_, "get_launch_at_login", json::object()), "resolve true");
  EXPECT_EQ(dispatch(app_, "set_launch_at_login", {{"enabled", false}}), "resolve null");
  EXPECT_EQ(dispatch(app_, "get_launch_at_login", json::object()), "resolve false");
  EXPECT_EQ(dispatch(app_, "set_launch_at_login", {{"enabled", false}}), "resolve null");

  // The component's error text reaches the page whole; is-enabled errors read as false.
  app_->manage<shell::LaunchAtLogin>(shell::make_xdg_autostart({"Zovrin", "/no/such/zovrin", {}}));
  EXPECT_EQ(dispatch(app_, "set_launch_at_login", {{"enabled", true}}),
            "reject app path doesn't exist: /no/such/zovrin");
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "";
  ::unsetenv("HOME");
  EXPECT_EQ(dispatch(app_, "get_launch_at_login", json::object()), "resolve false");
}

}  // namespace
}  // namespace zovrin
