// The AppleScript commands, checked by what reaches the fake osascript.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "fake_tools.hpp"
#include "zovrin/automation.hpp"

namespace zovrin {
namespace {

using testing::FakeTools;
using ::testing::ElementsAre;
using ::testing::Optional;

// Line lengths of the browser-tab script as published, without line feeds.
TEST(FixedScripts, HaveThePublishedShape) {
  EXPECT_EQ(FRONTMOST_APP_SCRIPT.size(), 97u);
  EXPECT_EQ(ACTIVE_WINDOW_TITLE_SCRIPT.size(), 116u);
  EXPECT_EQ(RUNNING_APPS_SCRIPT.size(), 104u);
  EXPECT_EQ(BROWSER_TAB_SCRIPT.size(), 825u);
  for (auto script : {FRONTMOST_APP_SCRIPT, ACTIVE_WINDOW_TITLE_SCRIPT, RUNNING_APPS_SCRIPT})
    EXPECT_EQ(script.find_first_of("\r\n"), std::string_view::npos);

  ASSERT_EQ(BROWSER_TAB_SCRIPT.front(), '\n');
  ASSERT_EQ(BROWSER_TAB_SCRIPT.back(), '\n');
  EXPECT_EQ(BROWSER_TAB_SCRIPT.find('\r'), std::string_view::npos);
  std::vector<std::size_t> lengths;
  for (std::size_t start = 1, end; (end = BROWSER_TAB_SCRIPT.find('\n', start)) != std::string_view::npos;
       start = end + 1)
    lengths.push_back(end - start);
  EXPECT_EQ(lengths, (std::vector<std::size_t>{16, 3, 27, 31, 49, 52, 35, 10, 10, 7, 20, 5, 36, 33, 50, 54, 37,
                                               12, 12, 9,  6, 20, 5,  26, 33, 50, 54, 37, 12, 12, 9,  6, 13}));
}

class Automation : public FakeTools {
 protected:
  // The script that the last run handed to osascript.
  std::optional<std::string> script_run() const {
    auto argv = recorded();
    if (!argv) return std::nullopt;
    EXPECT_EQ(argv->size(), 3u);
    EXPECT_EQ(argv->at(0), "osascript");
    EXPECT_EQ(argv->at(1), "-e");
    return argv->size() == 3 ? std::optional(argv->at(2)) : std::nullopt;
  }
  void forget_run() { std::filesystem::remove(record_path()); }
};

TEST_F(Automation, ReadingCommandsRunTheirScriptAndReplyWithItsResult) {
  const std::vector<std::pair<std::function<shell::Result<std::string>()>, std::string_view>> cases = {
      {get_frontmost_app, FRONTMOST_APP_SCRIPT},
      {get_active_window_title, ACTIVE_WINDOW_TITLE_SCRIPT},
      {get_running_apps, RUNNING_APPS_SCRIPT},
      {get_browser_tab, BROWSER_TAB_SCRIPT},
  };
  for (const auto& [command, script] : cases) {
    prints(" Safari, Finder \n");
    forget_run();
    const auto result = command();
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, "Safari, Finder");
    EXPECT_THAT(script_run(), Optional(std::string(script)));
  }
  prints("https://a.example/|||Title ||| with bars\n");
  EXPECT_EQ(*get_browser_tab(), "https://a.example/|||Title ||| with bars");
}

TEST_F(Automation, RunApplescriptRunsThePageScriptUnchanged) {
  const std::string script = "  display dialog \"x\\\"\"  \n";
  prints("", "0:5: syntax error: A unknown token can’t go here. (-2740)\n");
  exits_with(1);
  const auto result = run_applescript(script);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "0:5: syntax error: A unknown token can’t go here. (-2740)");
  EXPECT_THAT(script_run(), Optional(script));
}

TEST_F(Automation, TypeTextEscapesBackslashesThenQuotes) {
  const std::string prefix = "tell application \"System Events\" to keystroke \"";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"say \"hi\"", "say \\\"hi\\\""},
      {"a\\\"b", "a\\\\\\\"b"},  // backslash + quote: three backslashes + quote
      {"C:\\path\\", "C:\\\\path\\\\"},
      {"line one\nline two\ttab", "line one\nline two\ttab"},
      {"", ""},
      {"é 😀 ' $x", "é 😀 ' $x"},
  };
  for (const auto& [text, escaped] : cases) {
    SCOPED_TRACE(text);
    forget_run();
    ASSERT_TRUE(type_text(text).ok());
    EXPECT_THAT(script_run(), Optional(prefix + escaped + "\""));
    EXPECT_EQ(escape_applescript_string(text), escaped);
  }
}

TEST_F(Automation, ActivateAppAddressesTheNamedApplication) {
  ASSERT_TRUE(activate_app("My \"App\"\\").ok());
  EXPECT_THAT(script_run(), Optional(std::string("tell application \"My \\\"App\\\"\\\\\" to activate")));
}

struct KeyCase {
  std::string key;
  std::vector<std::string> modifiers;
  std::string script;
};

TEST_F(Automation, PressKeyTypesWithoutModifiersAndSendsAKeyCodeWithThem) {
  const std::string keystroke = "tell application \"System Events\" to keystroke \"";
  const std::string key_code = "tell application \"System Events\" to key code \"";
  const std::vector<KeyCase> cases = {
      {"a", {}, keystroke + "a\""},
      {"\"\\", {}, keystroke + "\\\"\\\\\""},
      {"36", {"command", "shift"}, key_code + "36\" using {command down, shift down}"},
      {"36", {"Shift"}, key_code + "36\" using {shift down}"},
      {"36", {"shift", "command"}, key_code + "36\" using {shift down, command down}"},
      {"1", {"COMMAND", "command"}, key_code + "1\" using {command down, command down}"},
      {"12", {"Control", "oPtIoN"}, key_code + "12\" using {control down, option down}"},
      {"3\"6", {"shift"}, key_code + "3\\\"6\" using {shift down}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    forget_run();
    ASSERT_TRUE(press_key(c.key, c.modifiers).ok());
    EXPECT_THAT(script_run(), Optional(c.script));
  }
}

TEST_F(Automation, PressKeyRefusesOtherModifiersAndRunsNothing) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"cmd"}, "cmd"},
      {{"shift", "cmd"}, "cmd"},
      {{"ctrl", "shift"}, "ctrl"},
      {{" shift"}, " shift"},
      {{"shift "}, "shift "},
      {{"shift down"}, "shift down"},
      {{""}, ""},
      {{"\xC5\x9Fhift"}, "\xC5\x9Fhift"},
      {{"command", "fn"}, "fn"},
  };
  for (const auto& [modifiers, bad] : cases) {
    SCOPED_TRACE(bad);
    const auto result = press_key("36", modifiers);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "unknown modifier \"" + bad + "\": expected command, control, option or shift");
  }
  EXPECT_EQ(recorded(), std::nullopt);
}

}  // namespace
}  // namespace zovrin
