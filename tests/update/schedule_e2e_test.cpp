// run_startup_checks on a manual clock, with the real window, an updater
// whose checks and downloads take manual time, and as the Accessibility
// probe the fake osascript of fixtures/bin (the macOS backend, whose record
// shows when the probe ran) or the X11 backend on the test's display.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "e2e/harness.hpp"
#include "shell/app_updater.hpp"
#include "zovrin/automation.hpp"
#include "zovrin/updates.hpp"

namespace {

using namespace std::chrono_literals;
using e2e::Harness;
using e2e::Json;
using ms = std::chrono::milliseconds;

constexpr auto period = 14'400s;

// What the updater saw, in manual time since the start.
struct Log {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<ms> checks, downloads_ended;
  std::shared_ptr<shell::ManualClock> clock;
  shell::Clock::time_point start;

  ms now() const { return std::chrono::duration_cast<ms>(clock->now() - start); }
  std::size_t begin_check() {
    std::lock_guard lock(mutex);
    checks.push_back(now());
    changed.notify_all();
    return checks.size();
  }
  void end_download() {
    std::lock_guard lock(mutex);
    downloads_ended.push_back(now());
    changed.notify_all();
  }
  bool wait_checks(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return checks.size() >= n; });
  }
  std::size_t check_count() {
    std::lock_guard lock(mutex);
    return checks.size();
  }
};

// The first check finds 1.2.24, whose download takes ten minutes; the
// second check takes three and a half periods; the rest find nothing.
class SlowUpdater final : public shell::Updater {
 public:
  explicit SlowUpdater(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  std::weak_ptr<SlowUpdater> self;
  shell::Task<shell::Result<std::optional<shell::Update>>> check() override {
    auto n = log_->begin_check();
    if (n == 2) co_await shell::sleep_for(period * 7 / 2);
    if (n != 1) co_return std::optional<shell::Update>();
    shell::Update update;
    update.updater = self.lock();
    update.version = "1.2.24";
    co_return std::optional<shell::Update>(std::move(update));
  }
  shell::Task<shell::Result<void>> download_and_install(shell::Update, shell::ProgressCallback,
                                                        shell::FinishCallback) override {
    co_await shell::sleep_for(600s);
    log_->end_download();
    co_return shell::Result<void>();
  }

 private:
  std::shared_ptr<Log> log_;
};

class Schedule : public ::testing::Test {
 protected:
  void start(
      bool probe_fails, const std::string& window_label = "main",
      std::function<std::unique_ptr<zovrin::DesktopAutomation>()> backend = zovrin::make_applescript_automation) {
    e2e::Options options{{{"/page.html", "<!DOCTYPE html><p>schedule</p>"}}, false, {}};
    options.window_label = window_label;
    h_ = std::make_unique<Harness>(std::move(options));
    setenv("FAKE_TOOL_EXIT", probe_fails ? "1" : "0", 1);
    zovrin::use_automation_backend(std::move(backend));
    log_ = std::make_shared<Log>();
    log_->clock = std::make_shared<shell::ManualClock>();
    log_->start = log_->clock->now();
    shell::set_runtime_clock(log_->clock);
    auto updater = std::make_shared<SlowUpdater>(log_);
    updater->self = updater;
    auto state = std::make_shared<shell::UpdaterState>();
    state->make = [updater](shell::Application&) { return shell::Result<std::shared_ptr<shell::Updater>>(updater); };
    h_->app().manage(state);
    if (window_label == "main") {
      h_->load(e2e::local_url("/page.html"));
      auto r = h_->call(
          "window.__events = []; const N = __ZOVRIN_NATIVE__;"
          "N.onPermissionMissing(p => __events.push(['permission-missing', p]));"
          "N.onUpdateAvailable(p => __events.push(['update-available', p]));"
          "return await N.getVersion();");
      ASSERT_EQ(r.value, "1.2.23") << r.error;
    }
    shell::spawn(zovrin::run_startup_checks(h_->app().handle()));
    ASSERT_TRUE(log_->clock->wait_for_sleepers(1, 10s));
  }
  void TearDown() override { shell::set_runtime_clock(nullptr); }

  std::string record() const { return h_->temp_dir() + "/record"; }
  // Advances manual time, then lets the tasks and the main loop settle
  // until the run time sleeps again.
  void advance(shell::Clock::duration by) {
    log_->clock->advance(by);
    ASSERT_TRUE(h_->run_until([&] { return log_->clock->sleepers() >= 1; }, 10));
  }
  Json events() {
    h_->run_until([] { return false; }, 0.3);
    return h_->call("return __events;").value;
  }

  std::unique_ptr<Harness> h_;
  std::shared_ptr<Log> log_;
};

TEST_F(Schedule, ProbeFirstCheckAfterProbeThenFixedRateFromTheEndOfTheFirstDownload) {
  start(true);
  advance(2499ms);
  EXPECT_FALSE(std::filesystem::exists(record()));
  advance(1ms);  // 2.5 s: the probe, then the 8 s wait
  auto args = e2e::read_record(record());
  ASSERT_TRUE(args.has_value());
  EXPECT_THAT(*args, ::testing::ElementsAre("osascript", "-e", std::string(zovrin::FRONTMOST_APP_SCRIPT)));
  EXPECT_EQ(events(), Json::array({Json::array({"permission-missing", {{"type", "accessibility"}}})}));

  advance(7999ms);
  EXPECT_EQ(log_->check_count(), 0u);
  advance(1ms);  // 10.5 s: the first check finds an update and downloads it
  ASSERT_TRUE(log_->wait_checks(1));
  EXPECT_EQ(events().back(), Json::array({"update-available", {{"version", "1.2.24"}}}));
  advance(600s);  // the download ends at 610.5 s; the interval starts there
  EXPECT_THAT(log_->downloads_ended, ::testing::ElementsAre(ms(610'500)));
  advance(period - 1s);
  EXPECT_EQ(log_->check_count(), 1u);  // not at once, not from the first check's start
  advance(1s);
  ASSERT_TRUE(log_->wait_checks(2));
  advance(period * 7 / 2);  // the long second check misses three due times
  ASSERT_TRUE(log_->wait_checks(5));
  EXPECT_EQ(log_->check_count(), 5u);
  advance(period / 2);
  ASSERT_TRUE(log_->wait_checks(6));
  const ms first_end = 610'500ms, p = period;
  EXPECT_THAT(log_->checks, ::testing::ElementsAre(ms(10'500), first_end + p, first_end + p * 9 / 2,
                                                   first_end + p * 9 / 2, first_end + p * 9 / 2, first_end + 5 * p));
}

TEST_F(Schedule, ASucceedingProbeSendsNothing) {
  start(false);
  advance(2500ms);
  ASSERT_TRUE(e2e::read_record(record()).has_value());
  advance(8s);
  ASSERT_TRUE(log_->wait_checks(1));
  EXPECT_EQ(events(), Json::array({Json::array({"update-available", {{"version", "1.2.24"}}})}));
}

// Keys sent through X11 reach no native Wayland window: there the probe
// fails and the page hears of it; on an X11 session it does not.
TEST_F(Schedule, TheX11ProbeFailsOnlyOnAWaylandSession) {
  setenv("XDG_SESSION_TYPE", "wayland", 1);
  start(false, "main", zovrin::make_x11_automation);
  advance(2500ms);
  EXPECT_EQ(events(), Json::array({Json::array({"permission-missing", {{"type", "accessibility"}}})}));
  unsetenv("XDG_SESSION_TYPE");
}

TEST_F(Schedule, TheX11ProbeSucceedsOnAnX11Session) {
  unsetenv("WAYLAND_DISPLAY");
  setenv("XDG_SESSION_TYPE", "x11", 1);
  start(true, "main", zovrin::make_x11_automation);
  advance(2500ms);
  advance(8s);
  ASSERT_TRUE(log_->wait_checks(1));
  EXPECT_EQ(events(), Json::array({Json::array({"update-available", {{"version", "1.2.24"}}})}));
  unsetenv("XDG_SESSION_TYPE");
}

TEST_F(Schedule, WithoutWindowMainTheFlowGoesOn) {
  start(true, "other");
  advance(2500ms);
  ASSERT_TRUE(e2e::read_record(record()).has_value());
  advance(8s);
  ASSERT_TRUE(log_->wait_checks(1));
  advance(600s);
  EXPECT_THAT(log_->downloads_ended, ::testing::ElementsAre(ms(610'500)));
}

}  // namespace
