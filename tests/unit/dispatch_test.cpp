// dispatch_page_command: name matching, argument refusals and replies.
#include "zovrin/dispatch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_tools.hpp"
#include "recorded_call.hpp"
#include "shell/app.hpp"
#include "zovrin/automation.hpp"
#include "zovrin/config/manifests.hpp"
#include "zovrin/script.hpp"

namespace zovrin {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using testing::FakeTools;

using testing::RecordedCall;

std::string refusal(std::string_view key, std::string_view command, std::string_view reason) {
  return "reject " + shell::invalid_args_message(key, command, reason);
}

TEST(MatchPageCommand, AcceptsExactlyTheGrantedNames) {
  for (auto name : config::page_commands) EXPECT_EQ(match_page_command(name), name);
  const std::vector<std::string> others = {"Type_text",
                                           "type_text ",
                                           " type_text",
                                           "type_tex",
                                           "",
                                           "get_active_window_titles",
                                           "TYPE_TEXT",
                                           "open_ur",
                                           std::string("type_text\0", 10),
                                           "plugin:app|version",
                                           "get_active_window_titl",
                                           "open_urls",
                                           "check_permission"};
  for (const auto& name : others) EXPECT_EQ(match_page_command(name), std::nullopt) << name;
}

TEST(DispatchPageCommand, OtherNamesAreLeftToTheShell) {
  for (const char* name : {"Type_text", "type_text ", "type_tex", "", "get_active_window_titles"}) {
    RecordedCall c(name, json{{"text", "a"}});
    EXPECT_FALSE(dispatch_page_command(c.call)) << name;
    EXPECT_TRUE(c.call.reply.pending());
    EXPECT_TRUE(c.answers->now().empty());
  }
}

// Every row either answers and says handled, or says not handled and
// leaves the call to the shell: nothing looks handled without an answer.
class DispatchRows : public FakeTools {
 protected:
  void SetUp() override {
    FakeTools::SetUp();
    use_automation_backend(make_applescript_automation);
  }
};

TEST_F(DispatchRows, HandledMeansAnsweredAndUnbuiltRowsSayNotFound) {
  const json all_keys = {{"url", "https://x"},  {"text", "t"},          {"key", "a"},     {"modifiers", json::array()},
                         {"name", "Finder"},    {"script", "1"},        {"title", "t"},   {"body", "b"},
                         {"provider", "apple"}, {"permType", "screen"}, {"enabled", true}};
  std::vector<std::string> handled;
  for (auto name : config::page_commands) {
    // The update commands answer from a task (tested in tests/update/);
    // install_update never answers.
    if (name == "check_for_updates" || name == "install_update") continue;
    RecordedCall c(std::string(name), all_keys);
    const bool result = dispatch_page_command(c.call);
    EXPECT_EQ(result, !c.call.reply.pending()) << name;
    EXPECT_EQ(result ? c.answers->wait_for().size() : c.answers->now().size(), result ? 1u : 0u) << name;
    if (result) handled.emplace_back(name);
  }
  std::vector<std::string> unbuilt;
  for (auto name : config::page_commands)
    if (std::find(handled.begin(), handled.end(), name) == handled.end()) unbuilt.emplace_back(name);
  EXPECT_THAT(unbuilt, ::testing::UnorderedElementsAre("check_for_updates", "install_update"));
}

struct Refused {
  const char* command;
  shell::Payload payload;
  std::string answer;
};

TEST_F(DispatchRows, RefusesTheFirstArgumentThatCannotBeTakenAndRunsNothing) {
  const std::vector<Refused> cases = {
      {"type_text", json::object(), refusal("text", "type_text", "command type_text missing required key text")},
      {"type_text", json(nullptr), refusal("text", "type_text", "command type_text missing required key text")},
      {"type_text", json(12), refusal("text", "type_text", "command type_text missing required key text")},
      {"type_text", json{{"text", nullptr}}, refusal("text", "type_text", "invalid type: null, expected a string")},
      {"run_applescript", json{{"script", {"a"}}},
       refusal("script", "run_applescript", "invalid type: sequence, expected a string")},
      {"activate_app", json{{"name", true}},
       refusal("name", "activate_app", "invalid type: boolean `true`, expected a string")},
      {"press_key", json::object(), refusal("key", "press_key", "command press_key missing required key key")},
      {"press_key", json{{"modifiers", 5}}, refusal("key", "press_key", "command press_key missing required key key")},
      {"press_key", json{{"key", "a"}},
       refusal("modifiers", "press_key", "command press_key missing required key modifiers")},
      {"press_key", json{{"key", "a"}, {"modifiers", {"shift", 1}}},
       refusal("modifiers", "press_key", "invalid type: integer `1`, expected a string")},
      {"open_url", shell::RawBytes{'h', 't'},
       refusal("url", "open_url",
               "command open_url expected a value for key url but the IPC call used a bytes payload")},
      {"open_url", json{{"URL", "https://x"}}, refusal("url", "open_url", "command open_url missing required key url")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    RecordedCall call(c.command, c.payload);
    EXPECT_TRUE(dispatch_page_command(call.call));
    EXPECT_THAT(call.answers->wait_for(), ElementsAre(c.answer));
  }
  EXPECT_EQ(recorded(), std::nullopt);
}

// Rows whose bodies come later still have their arguments fixed.
TEST(TakePageCommandArgs, RowsTakeTheirKeysInOrder) {
  struct Case {
    const char* command;
    shell::Payload payload;
    std::string error;  // empty: taken
  };
  const auto missing = [](const char* key, const char* command) {
    return shell::invalid_args_message(key, command,
                                       std::string("command ") + command + " missing required key " + key);
  };
  const std::vector<Case> cases = {
      {"send_notification", json::object(), missing("title", "send_notification")},
      {"send_notification", json{{"body", "b"}}, missing("title", "send_notification")},
      {"send_notification", json{{"title", "t"}}, missing("body", "send_notification")},
      {"send_notification", json{{"title", "t"}, {"body", "b"}, {"silent", true}, {"app", 1}}, ""},
      {"set_launch_at_login", json{{"enabled", "true"}},
       shell::invalid_args_message("enabled", "set_launch_at_login",
                                   "invalid type: string \"true\", expected a boolean")},
      {"set_launch_at_login", json{{"enabled", false}}, ""},
      {"request_permission", json{{"perm_type", "screen"}}, missing("permType", "request_permission")},
      {"open_browser_auth", json{{"provider", 1}},
       shell::invalid_args_message("provider", "open_browser_auth", "invalid type: integer `1`, expected a string")},
      {"clipboard_write", json::array(), missing("text", "clipboard_write")},
      {"get_version", shell::RawBytes{0xff}, ""},
      {"check_permissions", shell::RawBytes{}, ""},
      {"install_update", json("anything"), ""},
      {"get_browser_tab", json(nullptr), ""},
      {"press_key", json{{"key", "a"}, {"modifiers", json::array()}}, ""},
  };
  for (const auto& c : cases) {
    shell::PageCall call;
    call.command = c.command;
    call.payload = c.payload;
    const auto taken = take_page_command_args(call);
    ASSERT_TRUE(taken.has_value()) << c.command;
    EXPECT_EQ(taken->ok() ? "" : taken->error(), c.error) << c.command;
  }
  shell::PageCall unknown;
  unknown.command = "type_tex";
  EXPECT_EQ(take_page_command_args(unknown), std::nullopt);
}

TEST_F(DispatchRows, RepliesWithTheBodyResult) {
  prints("  typed\n");
  RecordedCall typed("type_text", json{{"text", "hi"}, {"app", "forged"}});
  EXPECT_TRUE(dispatch_page_command(typed.call));
  EXPECT_THAT(typed.answers->wait_for(), ElementsAre("resolve \"typed\""));

  prints("", "  execution error: Not authorised to send Apple events to System Events. (-1743)\n");
  exits_with(1);
  RecordedCall denied("get_frontmost_app", json::object());
  EXPECT_TRUE(dispatch_page_command(denied.call));
  EXPECT_THAT(denied.answers->wait_for(),
              ElementsAre("reject execution error: Not authorised to send Apple events to System Events. (-1743)"));

  std::filesystem::remove(record_path());
  RecordedCall opened("open_url", json{{"url", "https://x/y"}, {"app", 5}});
  EXPECT_TRUE(dispatch_page_command(opened.call));
  EXPECT_THAT(opened.answers->wait_for(), ElementsAre("resolve null"));
  EXPECT_THAT(recorded_eventually(record_path()),
              ::testing::Optional(ElementsAre(std::string(system_opener), "https://x/y")));
  EXPECT_THAT(testing::children_after_reaping(), ::testing::IsEmpty());

  set_path((dir() / "nowhere").string());
  RecordedCall missing("open_url", json{{"url", "https://x"}});
  EXPECT_TRUE(dispatch_page_command(missing.call));
  EXPECT_THAT(missing.answers->wait_for(), ElementsAre("reject No such file or directory (os error 2)"));
}

TEST_F(DispatchRows, PressKeyWithAnEmptyListReachesItsBody) {
  RecordedCall c("press_key", json{{"key", "a"}, {"modifiers", json::array()}});
  EXPECT_TRUE(dispatch_page_command(c.call));
  EXPECT_THAT(c.answers->wait_for(), ElementsAre("resolve \"\""));
  EXPECT_THAT(recorded(), ::testing::Optional(
                              ElementsAre("osascript", "-e", "tell application \"System Events\" to keystroke \"a\"")));
}

}  // namespace
}  // namespace zovrin
