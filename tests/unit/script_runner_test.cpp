// run_script and open_in_browser against the fake tools of tests/fixtures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "fake_tools.hpp"
#include "shell/process.hpp"
#include "zovrin/script.hpp"

namespace zovrin {
namespace {

using ::testing::ElementsAre;
using testing::FakeTools;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

// Builds the error text the runner is expected to give when a start fails: the C library message
// for errnum, then " (os error N)" with the same number.
std::string os_error(int errnum) {
  return std::string(std::strerror(errnum)) + " (os error " + std::to_string(errnum) + ")";
}

// Adds nothing to FakeTools; each test sets up the fake osascript through environment variables
// and the fixture's helpers.
class RunScript : public FakeTools {};

TEST_F(RunScript, PassesTheScriptAsOneArgumentAfterDashEWithNullInput) {
  // Quotes, a newline, a semicolon and $(...) would be split or expanded by a shell. The recorded
  // argv must still hold the script as one untouched entry.
  const std::string script = "tell application \"Finder\"\n  say \"a b; $(c) 'd'\"\nend tell";
  set("FAKE_TOOL_FDS", (dir() / "fds").string());
  ASSERT_TRUE(run_script(script).ok());
  EXPECT_THAT(recorded(), ::testing::Optional(ElementsAre("osascript", "-e", script)));
  // The fake lists what its descriptors point to, one per line, standard input first; only that
  // first line is checked, and it must be the null device.
  EXPECT_EQ(testing::read_file(dir() / "fds").substr(0, 10), "/dev/null\n");
}

// One row of the table: what the fake writes to each stream, its exit status, and whether a reply
// is expected. When ok is set, text is the reply; otherwise it is the error.
struct Outcome {
  const char* name;
  std::string out;
  std::string err;
  int exit_status;
  bool ok;
  std::string text;
};

TEST_F(RunScript, DecodesTrimsAndPicksTheStreamByExitStatus) {
  const std::vector<Outcome> cases = {
      {"empty success", "", "", 0, true, ""},
      {"blanks and line feed", "  Finder\n", "", 0, true, "Finder"},
      {"no-break space", "Finder\u00A0", "", 0, true, "Finder"},
      {"ideographic space", "\u3000Finder\u3000", "", 0, true, "Finder"},
      {"inner line break kept", "line one\nline two\n", "", 0, true, "line one\nline two"},
      {"every white space", "\t\n\v\f\r \u0085\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000x y\u3000\r\n", "",
       0, true, "x y"},
      {"zero-width space is not white space", "\u200Bx\u200B", "", 0, true, "\u200Bx\u200B"},
      {"stderr of a success discarded", "ok\n", "warning\n", 0, true, "ok"},
      {"failure gives stderr, not stdout", "printed\n", "  execution error: no (-1728)\n", 1, false,
       "execution error: no (-1728)"},
      {"failure with empty stderr", "printed\n", "", 1, false, ""},
      {"invalid UTF-8 in stdout", "bad \xFF\xFE bytes \xE2\x82", "", 0, true, "bad \uFFFD\uFFFD bytes \uFFFD"},
      {"invalid UTF-8 in stderr", "", "\xC3(", 2, false, "\uFFFD("},
  };
  // The same fake tool serves every case, so each case sets both its output and its exit status
  // anew.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prints(c.out, c.err);
    exits_with(c.exit_status);
    const auto result = run_script("x");
    // The failure message shows whichever text came back, so a wrong outcome is easy to read.
    ASSERT_EQ(result.ok(), c.ok) << (result.ok() ? *result : result.error());
    EXPECT_EQ(c.ok ? *result : result.error(), c.text);
  }
}

// The tool prints a normal-looking reply but dies by a signal. That still counts as a failure, and
// as with a non-zero exit the error is the trimmed standard error.
TEST_F(RunScript, EndByASignalIsAFailure) {
  prints("looks fine\n", "terminated\n");
  set("FAKE_TOOL_SIGNAL", "TERM");
  const auto result = run_script("x");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "terminated");
}

TEST_F(RunScript, NulByteStartsNothing) {
  // The explicit length of 10 keeps the embedded nul, which a plain C string would cut at. No
  // record means no process was started.
  const auto result = run_script(std::string_view("say \"a\0b\"", 10));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "nul byte found in provided data");
  EXPECT_EQ(recorded(), std::nullopt);
}

TEST_F(RunScript, StartFailureGivesTheSystemErrorText) {
  const auto empty = dir() / "empty";
  const auto not_executable = dir() / "not-executable";
  std::filesystem::create_directory(empty);
  std::filesystem::create_directory(not_executable);
  // The file exists but is left without execute bits, so starting it fails with permission denied
  // rather than not found.
  testing::write_file(not_executable / "osascript", "#!/bin/sh\n");
  ::chmod((not_executable / "osascript").c_str(), 0644);

  set_path(empty.string());
  auto missing = run_script("x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  set_path(not_executable.string());
  auto denied = run_script("x");
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error(), os_error(EACCES));
}

// Each stream gets 8 MiB at the same time. A runner that drained one stream to its end before
// reading the other would stall once the unread pipe filled.
TEST_F(RunScript, FloodOnBothStreamsAtOnceCompletes) {
  constexpr std::size_t eight_mib = 8u << 20;
  set("FAKE_TOOL_FLOOD", std::to_string(eight_mib));
  // A long limit only so that a stalled reader fails instead of hanging.
  const auto result = run_script("x", 50s);
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(result->size(), eight_mib);
  // The whole reply must be the fake's filler byte, with nothing lost or mixed in from standard
  // error.
  EXPECT_EQ(result->find_first_not_of('o'), std::string::npos);

  exits_with(1);
  const auto failed = run_script("x", 50s);
  ASSERT_FALSE(failed.ok());
  // With a non-zero exit the error is the standard error flood, kept at its full 8 MiB.
  EXPECT_EQ(failed.error().size(), eight_mib);
}

TEST_F(RunScript, TimeLimitKillsTheWholeProcessGroup) {
  // The hung tool's own child keeps the outputs open: killing only the
  // tool would leave the runner reading for ever.
  for (bool outputs_closed : {false, true}) {
    SCOPED_TRACE(outputs_closed ? "outputs closed first" : "outputs open");
    // Each pass gets its own pid file, so a leftover from the first pass cannot satisfy the
    // second.
    const auto pid_file = dir() / (outputs_closed ? "pid-quiet" : "pid");
    set("FAKE_TOOL_HANG", pid_file.string());
    if (outputs_closed) set("FAKE_TOOL_QUIET", "1");
    // On a loaded machine the limit can pass before the tool has started
    // its child; such a run shows nothing about the group, so it is made
    // again.
    std::string grandchild;
    // The loop stops at the first run whose pid file shows the grandchild started, and gives up
    // after 20 tries.
    for (int attempt = 0; attempt < 20 && grandchild.empty(); ++attempt) {
      std::filesystem::remove(pid_file);
      const auto result = run_script("delay 100000", 300ms);
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), "osascript did not finish within 300 ms and was stopped");
      // Even after a timeout, the tool must be reaped and not left as a zombie.
      EXPECT_THAT(testing::children_of_this_process(), IsEmpty());
      grandchild = testing::read_file(pid_file);
    }
    ASSERT_FALSE(grandchild.empty());
    // The first line of the pid file is the grandchild's id. Its end shows the kill reached the
    // whole group and not only the tool.
    EXPECT_TRUE(testing::process_ended(grandchild.substr(0, grandchild.find('\n'))));
  }
}

TEST(TimeLimitMessage, NamesProgramAndLimit) {
  // Whole seconds are shown in s, anything finer in ms: 120 s prints "120 s", while 1500 ms stays
  // "1500 ms" rather than 1.5 s.
  EXPECT_EQ(shell::process::time_limit_message("osascript", 120s),
            "osascript did not finish within 120 s and was stopped");
  EXPECT_EQ(shell::process::time_limit_message("osascript", 1500ms),
            "osascript did not finish within 1500 ms and was stopped");
}

class OpenInBrowser : public FakeTools {};

TEST_F(OpenInBrowser, HandsTheTargetUntouchedAsTheOnlyArgument) {
  // The targets hold shell metacharacters, an empty string, and a string with a blank before
  // "--help". Each must reach the opener as exactly one argument, unchanged.
  const std::vector<std::string> targets = {
      "https://app.zovrin.ai/dashboard?a=1&b=two words;'x'\"y\"$(z)",
      "",
      "mailto:safety@zovrin.ai?subject=Report%20Inappropriate%20AI%20Content",
      "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility",
      "a-b --help",
  };
  for (const auto& target : targets) {
    SCOPED_TRACE(target);
    // The opener is not waited for. Removing the record first makes recorded_eventually wait for
    // this target's record rather than find the last one.
    std::filesystem::remove(record_path());
    ASSERT_TRUE(open_in_browser(target).ok());
    EXPECT_THAT(recorded_eventually(record_path()),
                ::testing::Optional(ElementsAre(std::string(system_opener), target)));
  }
  // Openers that were started and left running must all be reaped in the end.
  EXPECT_THAT(testing::children_after_reaping(), IsEmpty());
}

TEST_F(OpenInBrowser, SucceedsOnceStartedWhateverTheOpenerDoesLater) {
  set("FAKE_TOOL_FDS", (dir() / "fds").string());
  // A non-zero exit and an unknown scheme still count as success, since only starting the opener
  // is judged.
  exits_with(4);
  ASSERT_TRUE(open_in_browser("nosuchscheme://x").ok());
  // Waits for the fake's descriptor listing, which shows the opener really ran.
  ASSERT_TRUE(recorded_eventually(dir() / "fds").has_value());
  // The opener shares this process's standard streams.
  std::string ours;
  // Builds this process's descriptors 0 to 2 in the listing's own form, one path per line, to
  // compare with what the opener saw.
  for (int fd = 0; fd < 3; ++fd)
    ours += std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd)).string() + "\n";
  EXPECT_EQ(testing::read_file(dir() / "fds"), ours);
  EXPECT_THAT(testing::children_after_reaping(), IsEmpty());
}

TEST_F(OpenInBrowser, RefusesATargetTheOpenerWouldReadAsAnOption) {
  // Anything starting with "-", a lone "-" included, is refused before a process is made. The
  // final nullopt check shows none was started.
  for (const char* target : {"-aTerminal", "--help", "-"}) {
    SCOPED_TRACE(target);
    auto result = open_in_browser(target);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), option_like_target_message);
    EXPECT_THAT(testing::children_of_this_process(), IsEmpty());
  }
  EXPECT_EQ(recorded(), std::nullopt);
}

TEST_F(OpenInBrowser, ReportsOnlyStartFailures) {
  // The length of 11 keeps the nul inside the view. Refusing it must leave no child behind.
  auto with_nul = open_in_browser(std::string_view("https://a\0b", 11));
  ASSERT_FALSE(with_nul.ok());
  EXPECT_EQ(with_nul.error(), "nul byte found in provided data");
  EXPECT_THAT(testing::children_of_this_process(), IsEmpty());

  const auto empty = dir() / "empty";
  std::filesystem::create_directory(empty);
  // With no opener on PATH, the system's not-found error comes back as the result.
  set_path(empty.string());
  auto missing = open_in_browser("https://example.com");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(recorded(), std::nullopt);
}

}  // namespace
}  // namespace zovrin
