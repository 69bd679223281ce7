// The async run time's sleeps and fixed-rate interval on a manual clock.
#include "shell/runtime.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Collects elapsed times from the coroutines. Its condition variable lets the test thread block
// until a given count has arrived.
struct Recorder {
  std::mutex mutex;
  std::vector<std::chrono::seconds> at;
  std::condition_variable changed;
  void add(std::chrono::seconds s) {
    std::lock_guard lock(mutex);
    at.push_back(s);
    changed.notify_all();
  }
  // Waits at most 10 s and returns false on a time-out, so a lost wake-up fails the test instead
  // of hanging it.
  bool wait_for_count(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return at.size() >= n; });
  }
  std::vector<std::chrono::seconds> snapshot() {
    std::lock_guard lock(mutex);
    return at;
  }
};

// Installs a fresh manual clock as the run time's clock before each test and removes it
// afterwards. start_ is read only after the install, so elapsed() counts from the test's own zero.
class ManualTime : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<shell::ManualClock>();
    shell::set_runtime_clock(clock_);
    start_ = clock_->now();
  }
  void TearDown() override { shell::set_runtime_clock(nullptr); }

 public:
  std::chrono::seconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock_->now() - start_);
  }
  std::shared_ptr<shell::ManualClock> clock_;
  shell::Clock::time_point start_;
};

// A 2.5 s sleep must still be pending after 2499 ms and must end after exactly one more
// millisecond.
TEST_F(ManualTime, SleepEndsAtItsDueTimeNotBefore) {
  Recorder r;
  shell::spawn([](Recorder& rec, ManualTime* t) -> shell::Task<void> {
    co_await shell::sleep_for(shell::seconds_and_nanos(2, 500'000'000));
    rec.add(t->elapsed());
  }(r, this));
  // Time may only move after the coroutine has registered its sleep; an advance made before that
  // would not count toward the sleep.
  ASSERT_TRUE(clock_->wait_for_sleepers(1, 10s));
  clock_->advance(2499ms);
  EXPECT_EQ(clock_->sleepers(), 1u);
  EXPECT_TRUE(r.snapshot().empty());
  clock_->advance(1ms);
  ASSERT_TRUE(r.wait_for_count(1));
  EXPECT_EQ(clock_->sleepers(), 0u);
}

// Due times are 100, 200, 300 s and so on. Tick 2 comes at 200 s, the 350 s sleep then ends at 550
// s, and the due times 300, 400 and 500 s have passed by then. That gives three ticks at 550 s,
// and the sixth tick waits for the next due time, 600 s.
TEST_F(ManualTime, IntervalIsFixedRateAndGivesOneTickPerMissedDueTime) {
  Recorder r;
  // Tick, then a "long" piece of work on the second tick.
  shell::spawn([](Recorder& rec, ManualTime* t) -> shell::Task<void> {
    shell::Interval interval(100s);
    for (int n = 1; n <= 6; ++n) {
      co_await interval.tick();
      rec.add(t->elapsed());
      if (n == 2) co_await shell::sleep_for(350s);
    }
  }(r, this));
  ASSERT_TRUE(clock_->wait_for_sleepers(1, 10s));
  clock_->advance(99s);
  EXPECT_TRUE(r.snapshot().empty());  // not at once
  clock_->advance(1s);
  ASSERT_TRUE(r.wait_for_count(1));
  ASSERT_TRUE(clock_->wait_for_sleepers(1, 10s));
  clock_->advance(100s);  // tick 2 at 200 s, then work until 550 s
  ASSERT_TRUE(r.wait_for_count(2));
  ASSERT_TRUE(clock_->wait_for_sleepers(1, 10s));
  clock_->advance(350s);  // due times 300, 400, 500 missed: three ticks at once
  ASSERT_TRUE(r.wait_for_count(5));
  ASSERT_TRUE(clock_->wait_for_sleepers(1, 10s));
  // After the three caught-up ticks the coroutine sleeps again, and no sixth tick has come yet.
  EXPECT_EQ(r.snapshot().size(), 5u);  // the next waits for 600 s
  clock_->advance(50s);
  ASSERT_TRUE(r.wait_for_count(6));
  using s = std::chrono::seconds;
  EXPECT_THAT(r.snapshot(), ::testing::ElementsAre(s(100), s(200), s(550), s(550), s(550), s(600)));
}

// Without a manual clock, sleeps follow std::chrono::steady_clock.
TEST(SteadyTime, SleepWaitsRealTime) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  auto before = std::chrono::steady_clock::now();
  shell::spawn([](std::mutex& mu, std::condition_variable& c, bool& d) -> shell::Task<void> {
    co_await shell::sleep_for(50ms);
    std::lock_guard lock(mu);
    d = true;
    c.notify_all();
  }(m, cv, done));
  std::unique_lock lock(m);
  // Bounded at 10 s so that a sleep which never ends fails the test instead of hanging it.
  ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return done; }));
  EXPECT_GE(std::chrono::steady_clock::now() - before, 50ms);
}

}  // namespace
