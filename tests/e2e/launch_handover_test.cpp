// Later launches of the real program reach this process, the running
// instance: every argument as given, GLib's own options included, and also
// while this instance's main thread is stalled far beyond the bus's default
// call timeout. Runs alone: it holds the product's name on the session bus.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <thread>

#include "harness.hpp"
#include "support/bus_watch.hpp"

using e2e::Harness;
using e2e::Json;

namespace {

const char* page =
    "<!DOCTYPE html><html><body><script>"
    "window.paths = [];"
    "__ZOVRIN_NATIVE__.onDeepLink((p) => paths.push(p));"
    "</script></body></html>";

struct Seen {
  std::vector<std::string> args;
  std::string cwd;
  bool handed_over;
  bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& seen, std::ostream* out) {
  *out << "{cwd " << ::testing::PrintToString(seen.cwd) << ", args " << ::testing::PrintToString(seen.args)
       << (seen.handed_over ? ", handed over}" : ", own}");
}

// Every launch that reaches a component, as the component gets it.
class Recorder final : public shell::Component {
 public:
  std::string_view name() const override { return "launch-recorder"; }
  shell::Result<void> initialize(shell::Application&) override { return {}; }
  void on_launch(shell::Application&, const std::vector<std::string>& args, const std::string& cwd,
                 bool handed_over) override {
    seen.push_back({args, cwd, handed_over});
  }
  std::vector<Seen> seen;
};

// The real program started with `args` in `cwd`, on a thread, so that this
// process's loop may turn (or not) meanwhile; without the environment
// variables named in `unset`.
class Launch {
 public:
  Launch(std::vector<std::string> args, std::string cwd, std::vector<std::string> unset = {}) {
    std::vector<std::string> argv{ZOVRIN_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (std::find(unset.begin(), unset.end(), entry.substr(0, entry.find('='))) == unset.end()) env.push_back(entry);
    }
    std::thread([this, argv = std::move(argv), env = std::move(env), cwd = std::move(cwd)] {
      std::vector<char*> raw, raw_env;
      for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
      raw.push_back(nullptr);
      for (const auto& e : env) raw_env.push_back(const_cast<char*>(e.c_str()));
      raw_env.push_back(nullptr);
      const pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execve(raw[0], raw.data(), raw_env.data());
        _exit(127);
      }
      pid_ = pid;
      int raw_status = 0;
      waitpid(pid, &raw_status, 0);
      status_ = WIFEXITED(raw_status) ? WEXITSTATUS(raw_status) : -1;
      done_ = true;
    }).detach();
  }
  ~Launch() {
    if (!done_ && pid_ > 0) kill(pid_, SIGKILL);
    while (!done_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Launch(const Launch&) = delete;
  Launch& operator=(const Launch&) = delete;
  bool done() const { return done_; }
  int status() const { return status_; }

 private:
  std::atomic<pid_t> pid_{0};
  std::atomic<bool> done_{false};
  std::atomic<int> status_{-1};
};

struct Instance {
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  Harness h{{{{"/page.html", page}}, false, {}, {recorder}, {}, true}};
  Instance() {
    h.load(e2e::local_url("/page.html"));
    h.run_until([] { return false; }, 0.3);  // the page's listener is registered
  }
  Json paths() { return h.call("return window.paths;").value; }
};

TEST(LaterLaunch, EveryArgumentReachesTheRunningInstanceAsGiven) {
  Instance first;
  const std::string cwd = first.h.temp_dir();
  const std::vector<std::vector<std::string>> cases = {
      {"--gapplication-service", "zovrin://settings/one"},
      {"--help"},
      {"--gapplication-app-id=org.example.Other", "--gapplication-replace", "zovrin://settings/two"},
      {"--flag", "", "-x", "--", "--gapplication-service", "zovrin://settings/three"},
      {"\xff\xfe not text \xc3", "zovrin://settings/four"},
      {},
  };
  for (const auto& args : cases) {
    const auto before = first.recorder->seen.size();
    Launch later(args, cwd);
    ASSERT_TRUE(first.h.run_until([&] { return later.done(); }, 60)) << ::testing::PrintToString(args);
    EXPECT_EQ(later.status(), 0) << ::testing::PrintToString(args);
    first.h.run_until([] { return false; }, 0.2);
    ASSERT_EQ(first.recorder->seen.size(), before + 1) << ::testing::PrintToString(args);
    EXPECT_EQ(first.recorder->seen.back(), (Seen{args, cwd, true}));
  }
  ASSERT_TRUE(first.h.run_until([&] { return first.paths().size() == 4; }));
  EXPECT_EQ(first.paths(), Json::array({"/settings/one", "/settings/two", "/settings/three", "/settings/four"}));
}

// A link opened from a terminal or a user service without a display: the
// running instance has one, and the launch needs none to hand it over.
TEST(LaterLaunch, WithoutADisplayReachesTheRunningInstance) {
  Instance first;
  Launch later({"zovrin://settings/no-display"}, first.h.temp_dir(), {"DISPLAY", "WAYLAND_DISPLAY"});
  ASSERT_TRUE(first.h.run_until([&] { return later.done(); }, 60));
  EXPECT_EQ(later.status(), 0);
  first.h.run_until([] { return false; }, 0.2);
  EXPECT_EQ(first.recorder->seen, (std::vector<Seen>{{{"zovrin://settings/no-display"}, first.h.temp_dir(), true}}));
  ASSERT_TRUE(first.h.run_until([&] { return !first.paths().empty(); }));
  EXPECT_EQ(first.paths(), Json::array({"/settings/no-display"}));
}

TEST(LaterLaunch, ReachesAnInstanceWhoseMainThreadStallsLongerThanTheBusTimeout) {
  Instance first;
  e2e::CallWatch watch(std::getenv("DBUS_SESSION_BUS_ADDRESS"), "com.zovrin.app");
  Launch later({"zovrin://settings/after-stall"}, first.h.temp_dir());
  // From here this process's main thread turns no loop: it stalls until the
  // later launch has called this instance, then 35 s more (the bus's
  // default call timeout is 25 s).
  for (int i = 0; i < 600 && watch.seen() == 0 && !later.done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_GT(watch.seen(), 0) << "the later launch never called this instance";
  std::this_thread::sleep_for(std::chrono::seconds(35));

  ASSERT_TRUE(first.h.run_until([&] { return later.done(); }, 60));
  EXPECT_EQ(later.status(), 0);
  first.h.run_until([] { return false; }, 0.2);
  EXPECT_EQ(first.recorder->seen, (std::vector<Seen>{{{"zovrin://settings/after-stall"}, first.h.temp_dir(), true}}));
  ASSERT_TRUE(first.h.run_until([&] { return !first.paths().empty(); }));
  EXPECT_EQ(first.paths(), Json::array({"/settings/after-stall"}));
}

}  // namespace
