// SIGTERM, SIGINT and SIGHUP end a real program as Quit does: status 0, the
// web process module's folder gone, a running script's process group ended,
// and a running install step awaited, also through a second signal.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/desktop_session.hpp"
#include "support/program_bus.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::ending;
using e2e::name_owner;
using e2e::read_file;
using e2e::wait_for;

bool shown(const std::string& title) {
  return !e2e::run_now("xdotool search --onlyvisible --name '^" + title + "$'").empty();
}

// A signal mask line of /proc/PID/status ("SigCgt", "SigPnd", ...).
std::uint64_t signal_mask(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1), nullptr, 16);
  return 0;
}

bool has(std::uint64_t mask, int sig) { return (mask >> (sig - 1)) & 1u; }

// The process group of `pid`, or 0 when it has gone.
pid_t group_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  char state = 0;
  pid_t parent = 0, group = 0;
  rest >> state >> parent >> group;
  return group;
}

// Members of process group `group` that still run. A member that has ended
// but waits to be reaped runs nothing: reaping orphans is init's part.
std::vector<pid_t> running_in_group(pid_t group) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    char state = 0;
    pid_t parent = 0, member_group = 0;
    rest >> state >> parent >> member_group;
    if (member_group == group && state != 'Z' && state != 'X') out.push_back(std::stoi(name));
  }
  return out;
}

std::vector<fs::path> module_folders(const fs::path& runtime) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(runtime))
    if (entry.path().filename().string().starts_with("zovrin-web-")) out.push_back(entry.path());
  return out;
}

// Sent to the program alone, as `kill` does. (A terminal sends Ctrl+C and
// its hang-up to the whole process group, WebKit's helpers included; one
// that dies while WebKit starts it makes WebKit end the program at once.)
struct Sending {
  const char* name;
  int signal;
};

void PrintTo(const Sending& s, std::ostream* out) { *out << s.name; }

const Sending sendings[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};

class Signals : public ::testing::TestWithParam<Sending> {
 protected:
  // Whatever started this test (a background job ignores SIGINT), the
  // program starts with the default dispositions.
  void SetUp() override {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::signal(sig, SIG_DFL);
    fs::create_directories(temp_.path() / "home");
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
  }

  std::vector<std::string> environment() const {
    return {"HOME=" + (temp_.path() / "home").string(),
            "XDG_RUNTIME_DIR=" + runtime_.string(),
            "XDG_CONFIG_HOME",
            "XDG_DATA_HOME",
            "XDG_CACHE_HOME",
            "NO_AT_BRIDGE=1",
            "GSETTINGS_BACKEND=memory"};
  }

  e2e::PrivateDisplay display_{false};
  e2e::PrivateBus bus_;
  e2e::TempDir temp_;
  const fs::path runtime_ = temp_.path() / "runtime";
};

// At the first moment the program catches the signal (before its loop
// runs, as a rule) and once its window is shown.
TEST_P(Signals, EndTheRealProgramWithStatusZeroAndNoModuleFolder) {
  GDBusConnection* bus = e2e::connect_bus();
  ASSERT_NE(bus, nullptr);
  for (bool wait_for_window : {false, true}) {
    SCOPED_TRACE(wait_for_window ? "once the window is shown" : "as soon as the signal is caught");
    ASSERT_TRUE(wait_for([] { return e2e::run_now("xdotool search --class '^zovrin$'").empty(); }, 20));
    const fs::path log = temp_.path() / "program.log";
    e2e::ProcessGroup program;
    program.start({ZOVRIN_EXE}, environment(), log);
    if (wait_for_window) {
      ASSERT_TRUE(
          wait_for([&] { return program.ended() || (shown("Zovrin") && name_owner(bus) == program.pid()); }, 60))
          << read_file(log);
      ASSERT_EQ(module_folders(runtime_).size(), 1u) << read_file(log);
    } else {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!program.ended() && !has(signal_mask(program.pid(), "SigCgt"), GetParam().signal) &&
             std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(program.ended()) << ending(program.pid()) << "\n" << read_file(log);
    ASSERT_EQ(::kill(program.pid(), GetParam().signal), 0);
    ASSERT_TRUE(wait_for([&] { return program.ended(); }, 60)) << read_file(log);
    EXPECT_EQ(ending(program.pid()), "status 0") << read_file(log);
    EXPECT_TRUE(module_folders(runtime_).empty()) << read_file(log);
  }
  g_object_unref(bus);
}

// A probe of the application library runs a script (a fake osascript whose
// child sleeps) and an install step: the first signal ends the loop and the
// script's whole process group, a second one changes nothing, and the
// process ends once the install step has.
TEST_P(Signals, EndARunningScriptAndWaitForARunningInstallStep) {
  const fs::path report = temp_.path() / "report", script_pid = temp_.path() / "script-pid",
                 log = temp_.path() / "probe.log";
  auto env = environment();
  env.push_back("PATH=" ZOVRIN_FAKE_TOOLS ":" + std::string(::getenv("PATH")));
  env.push_back("FAKE_TOOL_HANG=" + script_pid.string());
  env.push_back("SIGNAL_PROBE_REPORT=" + report.string());
  e2e::ProcessGroup program;
  program.start({SIGNAL_PROBE}, env, log);
  ASSERT_TRUE(wait_for(
      [&] {
        return program.ended() ||
               (!read_file(script_pid).empty() && read_file(report) == "install step runs\n" && shown("probe"));
      },
      60))
      << read_file(log);
  ASSERT_FALSE(program.ended()) << ending(program.pid()) << "\n" << read_file(log);
  const pid_t script = group_of(std::stoi(read_file(script_pid)));
  ASSERT_GT(script, 0);
  ASSERT_NE(script, program.pid());
  ASSERT_FALSE(running_in_group(script).empty());
  // Whatever happens below, the script's group does not outlive the test.
  struct EndGroup {
    pid_t group;
    ~EndGroup() { ::kill(-group, SIGKILL); }
  } end_script{script};

  ASSERT_EQ(::kill(program.pid(), GetParam().signal), 0);
  // The loop has ended: the window goes at once, the process waits.
  ASSERT_TRUE(wait_for([&] { return program.ended() || !shown("probe"); }, 60)) << read_file(log);
  ASSERT_FALSE(program.ended()) << ending(program.pid()) << "\n" << read_file(log);
  ASSERT_EQ(::kill(program.pid(), GetParam().signal), 0);
  ASSERT_TRUE(wait_for(
      [&] {
        const auto pending = signal_mask(program.pid(), "SigPnd") | signal_mask(program.pid(), "ShdPnd");
        return program.ended() || !has(pending, GetParam().signal);
      },
      60));
  ASSERT_FALSE(program.ended()) << ending(program.pid()) << "\n" << read_file(log);

  std::ofstream(report.string() + ".go") << "";
  ASSERT_TRUE(wait_for([&] { return program.ended(); }, 60)) << read_file(log);
  EXPECT_EQ(ending(program.pid()), "status 0") << read_file(log);
  EXPECT_EQ(read_file(report), "install step runs\ninstall step ended\nexited\n");
  EXPECT_TRUE(module_folders(runtime_).empty()) << read_file(log);
  EXPECT_TRUE(wait_for([&] { return running_in_group(script).empty(); }, 10))
      << running_in_group(script).size() << " processes of the script still run";
}

INSTANTIATE_TEST_SUITE_P(Sendings, Signals, ::testing::ValuesIn(sendings),
                         [](const auto& row) { return std::string(row.param.name); });

// A signal that the program was started ignoring (nohup, a background job
// of a script) stays ignored; the others still end it cleanly.
TEST(IgnoredSignals, StayIgnored) {
  e2e::PrivateDisplay display{false};
  e2e::PrivateBus private_bus;
  e2e::TempDir temp;
  const fs::path runtime = temp.path() / "runtime", log = temp.path() / "program.log";
  fs::create_directories(temp.path() / "home");
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  GDBusConnection* bus = e2e::connect_bus();
  ASSERT_NE(bus, nullptr);
  e2e::ProcessGroup program;
  ::signal(SIGHUP, SIG_IGN);
  ::signal(SIGTERM, SIG_DFL);
  program.start({ZOVRIN_EXE},
                {"HOME=" + (temp.path() / "home").string(), "XDG_RUNTIME_DIR=" + runtime.string(), "XDG_CONFIG_HOME",
                 "XDG_DATA_HOME", "XDG_CACHE_HOME", "NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory"},
                log);
  ::signal(SIGHUP, SIG_DFL);
  ASSERT_TRUE(wait_for([&] { return program.ended() || (shown("Zovrin") && name_owner(bus) == program.pid()); }, 60))
      << read_file(log);
  EXPECT_TRUE(has(signal_mask(program.pid(), "SigIgn"), SIGHUP));
  EXPECT_TRUE(has(signal_mask(program.pid(), "SigCgt"), SIGTERM));
  ASSERT_EQ(::kill(program.pid(), SIGHUP), 0);
  ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
  ASSERT_TRUE(wait_for([&] { return program.ended(); }, 60)) << read_file(log);
  EXPECT_EQ(ending(program.pid()), "status 0") << read_file(log);
  EXPECT_TRUE(module_folders(runtime).empty());
  g_object_unref(bus);
}

}  // namespace
