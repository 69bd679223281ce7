// The script runner's bound on what a run may write, and the descriptors
// that the runner's and the opener's children inherit, with a probe program
// standing in for osascript and xdg-open.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <set>
#include <sstream>

#include "fake_tools.hpp"
#include "shell/process.hpp"
#include "zovrin/automation.hpp"
#include "zovrin/script.hpp"

namespace zovrin {
namespace {

using ::testing::IsEmpty;
using namespace std::chrono_literals;

class ProbeTools : public testing::FakeTools {
 protected:
  void SetUp() override {
    FakeTools::SetUp();
    for (const char* name : {"CHILD_PROBE_FDS", "CHILD_PROBE_PID", "CHILD_PROBE_OUT", "CHILD_PROBE_ERR",
                             "CHILD_PROBE_WRITTEN", "CHILD_PROBE_EXIT"})
      ::unsetenv(name);
    const auto bin = dir() / "probe-bin";
    std::filesystem::create_directory(bin);
    for (std::string_view tool : {std::string_view("osascript"), system_opener})
      std::filesystem::create_symlink(CHILD_PROBE, bin / tool);
    set_path(bin.string() + ":" + ::getenv("PATH"));
  }

  // The probe's process id, as it wrote it.
  std::string probe_pid() const {
    const auto text = testing::read_file(dir() / "pid");
    return text.substr(0, text.find('\n'));
  }
  // How many bytes the probe managed to write before it ended.
  unsigned long long probe_written() const { return std::stoull("0" + testing::read_file(dir() / "written")); }
};

class ScriptOutputCap : public ProbeTools {};
class SpawnedChildren : public ProbeTools {};

constexpr std::size_t kib = 1024;
constexpr std::size_t cap = 256 * kib;

struct Flood {
  const char* name;
  const char* variable;  // which output the probe writes to
  std::size_t bytes;
  int exit_status;
  // Outcome: the error text when rejected, else the text of the reply.
  bool ok;
  std::string text;
};

TEST_F(ScriptOutputCap, EachOutputIsCappedAndAFloodEndsTheChild) {
  const std::string out_past = "osascript wrote more than 256 KiB to its standard output and was stopped";
  const std::string err_past = "osascript wrote more than 256 KiB to its standard error and was stopped";
  const std::vector<Flood> cases = {
      {"standard output filled to the cap", "CHILD_PROBE_OUT", cap, 0, true, std::string(cap, 'o')},
      {"standard error filled to the cap, failing", "CHILD_PROBE_ERR", cap, 1, false, std::string(cap, 'e')},
      {"standard error of a success filled to the cap", "CHILD_PROBE_ERR", cap, 0, true, ""},
      {"one byte past on standard output", "CHILD_PROBE_OUT", cap + 1, 0, false, out_past},
      {"one byte past on standard error, failing", "CHILD_PROBE_ERR", cap + 1, 1, false, err_past},
      {"flood on standard output", "CHILD_PROBE_OUT", 32u << 20, 0, false, out_past},
      {"flood on standard output, failing", "CHILD_PROBE_OUT", 32u << 20, 1, false, out_past},
      {"flood on the standard error of a success", "CHILD_PROBE_ERR", 32u << 20, 0, false, err_past},
  };
  set("CHILD_PROBE_PID", (dir() / "pid").string());
  set("CHILD_PROBE_WRITTEN", (dir() / "written").string());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unsetenv("CHILD_PROBE_OUT");
    ::unsetenv("CHILD_PROBE_ERR");
    set(c.variable, std::to_string(c.bytes));
    set("CHILD_PROBE_EXIT", std::to_string(c.exit_status));
    std::filesystem::remove(dir() / "pid");

    // A long time limit only so that a runner that reads on cannot hang.
    const auto result = run_script("x", ScriptLimits{.time_limit = 50s, .max_output_bytes = cap});
    ASSERT_EQ(result.ok(), c.ok) << (result.ok() ? std::to_string(result->size()) + " bytes" : result.error());
    EXPECT_EQ(c.ok ? *result : result.error(), c.text);

    // Ended and reaped: no zombie, and the probe's process is gone.
    EXPECT_THAT(testing::children_of_this_process(), IsEmpty());
    const auto pid = probe_pid();
    ASSERT_FALSE(pid.empty());
    EXPECT_FALSE(std::filesystem::exists("/proc/" + pid));
    // The runner stopped reading at the cap: the probe could write no more
    // than the cap, the runner's last read and a full pipe, so no more than
    // the cap can have been kept.
    if (c.bytes > cap + 1) {
      EXPECT_LE(probe_written(), cap + 128 * kib);
    }
  }
}

TEST_F(ScriptOutputCap, RunApplescriptIsCappedByTheSetting) {
  EXPECT_EQ(script_max_output_bytes, 64u << 20);
  set("CHILD_PROBE_PID", (dir() / "pid").string());
  set("CHILD_PROBE_WRITTEN", (dir() / "written").string());
  set("CHILD_PROBE_OUT", std::to_string(script_max_output_bytes + (8u << 20)));
  const auto result = run_applescript("x");
  ASSERT_FALSE(result.ok()) << result->size() << " bytes";
  EXPECT_EQ(result.error(), "osascript wrote more than 64 MiB to its standard output and was stopped");
  EXPECT_THAT(testing::children_of_this_process(), IsEmpty());
  EXPECT_FALSE(std::filesystem::exists("/proc/" + probe_pid()));
  EXPECT_LE(probe_written(), script_max_output_bytes + 128 * kib);
}

TEST(OutputLimitMessage, NamesProgramStreamAndLimit) {
  using shell::process::output_limit_message;
  EXPECT_EQ(output_limit_message("osascript", "standard error", 64u << 20),
            "osascript wrote more than 64 MiB to its standard error and was stopped");
  EXPECT_EQ(output_limit_message("osascript", "standard output", 1536),
            "osascript wrote more than 1536 bytes to its standard output and was stopped");
  EXPECT_EQ(output_limit_message("osascript", "standard output", 1),
            "osascript wrote more than 1 byte to its standard output and was stopped");
}

// The descriptor numbers that a probe listed.
std::set<int> listed_descriptors(const std::string& listing) {
  std::set<int> numbers;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) numbers.insert(std::stoi(line));
  return numbers;
}

TEST_F(SpawnedChildren, OfTheRunnerAndTheOpenerGetOnlyTheStandardDescriptors) {
  // As a library of ours would: opened without close-on-exec.
  const int leaked = ::open((dir() / "leaked").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(leaked, 3);
  const std::set<int> standard{0, 1, 2};

  set("CHILD_PROBE_FDS", (dir() / "script-fds").string());
  const auto script = run_script("x");
  ASSERT_TRUE(script.ok()) << script.error();
  const auto from_script = testing::read_file(dir() / "script-fds");
  EXPECT_EQ(listed_descriptors(from_script), standard) << from_script;

  set("CHILD_PROBE_FDS", (dir() / "opener-fds").string());
  ASSERT_TRUE(open_in_browser("https://example.com/").ok());
  for (int i = 0; i < 1000 && !std::filesystem::exists(dir() / "opener-fds"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto from_opener = testing::read_file(dir() / "opener-fds");
  EXPECT_EQ(listed_descriptors(from_opener), standard) << from_opener;
  EXPECT_THAT(testing::children_after_reaping(), IsEmpty());
  ::close(leaked);
}

}  // namespace
}  // namespace zovrin
