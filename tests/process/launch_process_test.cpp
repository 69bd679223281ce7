// The real program as the first instance and as a later launch, on a display
// and a session bus of the test's own: GLib's options change nothing at a
// first launch, and a later launch outlasts an instance that answers nothing
// for long, or one that is quitting.
#include <fcntl.h>
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/bus_watch.hpp"
#include "support/desktop_session.hpp"
#include "support/program_bus.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::app_name;
using e2e::connect_bus;
using e2e::name_owner;
using e2e::read_file;
using e2e::shown_window;
using e2e::wait_for;

// One run of the real program, its output in `log`, ended with the test.
class Program {
 public:
  Program(const fs::path& home, std::vector<std::string> args, fs::path log) : log_(std::move(log)) {
    std::vector<std::string> argv{ZOVRIN_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      if (name != "HOME" && name.rfind("XDG_", 0) != 0 && name != "GSETTINGS_BACKEND") env.push_back(entry);
    }
    env.push_back("HOME=" + home.string());
    env.push_back("NO_AT_BRIDGE=1");
    env.push_back("GSETTINGS_BACKEND=memory");
    std::vector<char*> raw_args, raw_env;
    for (auto& a : argv) raw_args.push_back(a.data());
    raw_args.push_back(nullptr);
    for (auto& e : env) raw_env.push_back(e.data());
    raw_env.push_back(nullptr);
    const int out = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execve(raw_args[0], raw_args.data(), raw_env.data());
      ::_exit(127);
    }
    ::close(out);
    ::setpgid(pid_, pid_);
  }
  ~Program() {
    if (!ended()) {
      ::kill(-pid_, SIGCONT);
      ::kill(-pid_, SIGTERM);
      if (!wait_for([&] { return ended(); }, 10)) ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }
  bool ended() {
    if (status_ >= -1 && reaped_) return true;
    int raw = 0;
    if (::waitpid(pid_, &raw, WNOHANG) != pid_) return false;
    reaped_ = true;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    if (WIFSIGNALED(raw)) signal_ = WTERMSIG(raw);
    return true;
  }
  // The exit status once ended; -1 after a signal.
  int status() const { return status_; }
  // The program's output, and the signal that ended it if one did.
  std::string log() const {
    return read_file(log_) + (signal_ ? "\n[ended by signal " + std::to_string(signal_) + "]" : "");
  }
  void signal(int sig) const { ::kill(pid_, sig); }

 private:
  fs::path log_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = -2;
  int signal_ = 0;
};

// The program's icons that the tray host embeds.
int tray_icons() {
  const std::string panel = e2e::run_now("xdotool search --classname '^panel$'");
  if (panel.empty()) return 0;
  const std::string tree = e2e::run_now("xwininfo -tree -id " + panel.substr(0, panel.find('\n')));
  int icons = 0;
  for (auto at = tree.find("(\"zovrin\" "); at != std::string::npos; at = tree.find("(\"zovrin\" ", at + 1)) ++icons;
  return icons;
}

// How a child that is not yet reaped ended: "runs" while it runs.
std::string ending(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid)
    return "runs";
  if (info.si_code == CLD_EXITED) return "ended with status " + std::to_string(info.si_status);
  return "ended by signal " + std::to_string(info.si_status);
}

struct Desktop {
  e2e::PrivateDisplay display{false};
  e2e::PrivateBus bus;
  e2e::TempDir temp;
  fs::path home = temp.path() / "home";
  Desktop() { fs::create_directories(home); }
  fs::path log(const std::string& name) const { return temp.path() / (name + ".log"); }
};

// Started, set up (its window shown) and holding the name.
void wait_until_running(Program& program, GDBusConnection* bus) {
  ASSERT_TRUE(
      wait_for([&] { return program.ended() || (!shown_window().empty() && name_owner(bus) == program.pid()); }, 60))
      << program.log();
  ASSERT_FALSE(program.ended()) << "status " << program.status() << "\n" << program.log();
}

TEST(FirstLaunch, GLibOptionsChangeNothing) {
  Desktop desktop;
  e2e::ProcessGroup tray_host;
  tray_host.start({"trayer", "--edge", "bottom", "--height", "32"}, {}, desktop.log("trayer"));
  GDBusConnection* bus = connect_bus();
  ASSERT_NE(bus, nullptr);
  const std::vector<std::vector<std::string>> cases = {
      {"--gapplication-service"},
      {"--gapplication-service", "zovrin://settings/profile"},
      {"--help"},
      {"--gapplication-app-id=org.example.Other"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    // The last run's windows have gone, and with them its key grab.
    ASSERT_TRUE(wait_for([] { return e2e::run_now("xdotool search --class '^zovrin$'").empty(); }, 20));
    Program first(desktop.home, args, desktop.log("first"));
    wait_until_running(first, bus);
    // The status-bar icon is shown by the tray host.
    EXPECT_TRUE(wait_for([] { return tray_icons() > 0; }, 20))
        << e2e::run_now("xwininfo -root -tree") << "trayer " << ending(tray_host.pid()) << ":\n"
        << read_file(desktop.log("trayer"));
  }
  g_object_unref(bus);
}

TEST(LaterLaunch, WaitsForAnInstanceThatAnswersNothingForLong) {
  Desktop desktop;
  GDBusConnection* bus = connect_bus();
  ASSERT_NE(bus, nullptr);
  Program first(desktop.home, {}, desktop.log("first"));
  wait_until_running(first, bus);
  // Hidden by its own shortcut, so that the later launch shows it again.
  (void)e2e::run_now("xdotool key super+shift+k");
  ASSERT_TRUE(wait_for([] { return shown_window().empty(); }, 20));

  e2e::CallWatch watch(::getenv("DBUS_SESSION_BUS_ADDRESS"), app_name);
  first.signal(SIGSTOP);
  Program later(desktop.home, {"zovrin://settings/profile"}, desktop.log("later"));
  ASSERT_TRUE(wait_for([&] { return watch.seen() > 0 || later.ended(); }, 60)) << later.log();
  // The first instance answers nothing for longer than the bus's default
  // call timeout (25 s); the later launch keeps waiting.
  std::this_thread::sleep_for(std::chrono::seconds(35));
  EXPECT_FALSE(later.ended()) << "status " << later.status() << "\n" << later.log();
  first.signal(SIGCONT);

  ASSERT_TRUE(wait_for([&] { return later.ended(); }, 60)) << later.log();
  EXPECT_EQ(later.status(), 0) << later.log();
  EXPECT_TRUE(wait_for([] { return !shown_window().empty(); }, 20));
  EXPECT_FALSE(first.ended()) << first.log();
  EXPECT_EQ(name_owner(bus), first.pid());
  g_object_unref(bus);
}

// Quit chosen while the instance answered nothing, then a launch: whichever
// the instance reads first, the launch ends up delivered to it while it still
// runs, or the launch becomes the new instance.
TEST(LaterLaunch, DuringQuitBecomesTheInstanceOrReachesTheOldOne) {
  Desktop desktop;
  GDBusConnection* bus = connect_bus();
  ASSERT_NE(bus, nullptr);
  Program first(desktop.home, {}, desktop.log("first"));
  wait_until_running(first, bus);

  e2e::CallWatch watch(::getenv("DBUS_SESSION_BUS_ADDRESS"), app_name);
  first.signal(SIGSTOP);
  e2e::choose_quit(bus);
  ASSERT_TRUE(wait_for([&] { return watch.seen() >= 1; }, 20));
  Program later(desktop.home, {"zovrin://settings/profile"}, desktop.log("later"));
  ASSERT_TRUE(wait_for([&] { return watch.seen() >= 2 || later.ended(); }, 60)) << later.log();
  first.signal(SIGCONT);

  // The old instance goes (how it ends is not this test's concern).
  ASSERT_TRUE(wait_for([&] { return first.ended(); }, 60)) << first.log();
  // Delivered to the old instance (the launch ended with 0), or the launch
  // is the instance now: it holds the name and shows its window.
  ASSERT_TRUE(
      wait_for([&] { return later.ended() || (name_owner(bus) == later.pid() && !shown_window().empty()); }, 60))
      << later.log();
  if (later.ended()) {
    EXPECT_EQ(later.status(), 0) << later.log();
  } else {
    EXPECT_EQ(name_owner(bus), later.pid());
  }
  g_object_unref(bus);
}

}  // namespace
