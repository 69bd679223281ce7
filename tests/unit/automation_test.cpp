// The AppleScript commands, checked by what reaches the fake osascript.
#include "zovrin/automation.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "fake_tools.hpp"

namespace zovrin {
namespace {

using ::testing::ElementsAre;
using testing::FakeTools;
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
  EXPECT_EQ(lengths, (std::vector<std::size_t>{16, 3,  27, 31, 49, 52, 35, 10, 10, 7,  20, 5,  36, 33, 50, 54, 37,
                                               12, 12, 9,  6,  20, 5,  26, 33, 50, 54, 37, 12, 12, 9,  6,  13}));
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

  std::unique_ptr<DesktopAutomation> desktop_ = make_applescript_automation();
};

TEST_F(Automation, ReadingCommandsRunTheirScriptAndReplyWithItsResult) {
  using Command = shell::Result<std::string> (*)(DesktopAutomation&);
  const std::vector<std::pair<Command, std::string_view>> cases = {
      {get_frontmost_app, FRONTMOST_APP_SCRIPT},
      {get_active_window_title, ACTIVE_WINDOW_TITLE_SCRIPT},
      {get_running_apps, RUNNING_APPS_SCRIPT},
      {get_browser_tab, BROWSER_TAB_SCRIPT},
  };
  for (const auto& [command, script] : cases) {
    prints(" Safari, Finder \n");
    forget_run();
    const auto result = command(*desktop_);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, "Safari, Finder");
    EXPECT_THAT(script_run(), Optional(std::string(script)));
  }
  prints("https://a.example/|||Title ||| with bars\n");
  EXPECT_EQ(*get_browser_tab(*desktop_), "https://a.example/|||Title ||| with bars");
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
    ASSERT_TRUE(type_text(*desktop_, text).ok());
    EXPECT_THAT(script_run(), Optional(prefix + escaped + "\""));
    EXPECT_EQ(escape_applescript_string(text), escaped);
  }
}

TEST_F(Automation, ActivateAppAddressesTheNamedApplication) {
  ASSERT_TRUE(activate_app(*desktop_, "My \"App\"\\").ok());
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
    ASSERT_TRUE(press_key(*desktop_, c.key, c.modifiers).ok());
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
    const auto result = press_key(*desktop_, "36", modifiers);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "unknown modifier \"" + bad + "\": expected command, control, option or shift");
  }
  EXPECT_EQ(recorded(), std::nullopt);
}

// A backend that writes down what it was asked, and on which thread.
class Recorder final : public DesktopAutomation {
 public:
  struct Log {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::thread::id thread;
    int made = 0;
  };
  explicit Recorder(std::shared_ptr<Log> log) : log_(std::move(log)) {
    std::lock_guard lock(log_->mutex);
    ++log_->made;
    log_->thread = std::this_thread::get_id();
  }
  shell::Result<std::string> frontmost_app() override { return note("frontmost"); }
  shell::Result<std::string> active_window_title() override { return note("title"); }
  shell::Result<std::string> running_apps() override { return note("running"); }
  shell::Result<std::string> browser_tab() override { return note("tab"); }
  shell::Result<std::string> type_text(const std::string& text) override { return note("type " + text); }
  shell::Result<std::string> press_key(const std::string& key, const std::vector<std::string>&) override {
    return note("press " + key);
  }
  shell::Result<std::string> activate_app(const std::string& name) override { return note("activate " + name); }
  bool can_drive_desktop() override { return note("probe").ok(); }

 private:
  shell::Result<std::string> note(std::string call) {
    std::lock_guard lock(log_->mutex);
    log_->calls.push_back(call);
    return call;
  }
  std::shared_ptr<Log> log_;
};

TEST(AutomationWorker, RunsJobsOneAtATimeInTheOrderGivenOnItsOwnThread) {
  auto log = std::make_shared<Recorder::Log>();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  {
    AutomationWorker worker([log] { return std::make_unique<Recorder>(log); });
    // The first job holds the worker until the test lets it go.
    worker.submit([released](DesktopAutomation& d) {
      released.wait();
      (void)d.type_text("first");
    });
    for (const char* text : {"second", "third", "fourth"})
      worker.submit([text](DesktopAutomation& d) { (void)d.type_text(text); });
    worker.submit([](DesktopAutomation&) { throw std::runtime_error("a failing job"); });
    worker.submit([](DesktopAutomation& d) { (void)d.frontmost_app(); });
    {
      std::lock_guard lock(log->mutex);
      EXPECT_TRUE(log->calls.empty());  // submitting never waits for the worker
    }
    release.set_value();
  }  // the worker finishes what it was given before it ends
  EXPECT_THAT(log->calls, ElementsAre("type first", "type second", "type third", "type fourth", "frontmost"));
  EXPECT_EQ(log->made, 1);
  EXPECT_NE(log->thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace zovrin
