#pragma once
// The async run time: a thread pool with C++20 coroutines (asio), detached
// tasks, a one-shot sleep and a fixed-rate interval. Time comes from a
// clock that tests can replace.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace shell {

template <class T = void>
using Task = asio::awaitable<T>;

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;
  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  // Calls `wake` once, on any thread, when `due` has come; at once when it
  // already has.
  virtual void wake_at(time_point due, std::function<void()> wake) = 0;
};

// Time that moves only when told to: for tests of schedules.
class ManualClock final : public Clock {
 public:
  time_point now() const override;
  void wake_at(time_point due, std::function<void()> wake) override;
  // Moves time forward and wakes every sleeper whose time has come, in
  // order of due time.
  void advance(duration by);
  std::size_t sleepers() const;
  // Waits (in real time, at most `limit`) until `count` sleepers wait.
  bool wait_for_sleepers(std::size_t count, std::chrono::milliseconds limit);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  time_point now_ = time_point{} + std::chrono::hours(1000);
  std::multimap<time_point, std::function<void()>> sleepers_;
};

// The run time's executor (a pool of worker threads that lives as long as
// the process).
asio::any_io_executor runtime_executor();

// The clock of the run time; the steady clock unless a test replaced it.
std::shared_ptr<Clock> runtime_clock();
// Nothing puts the steady clock back.
void set_runtime_clock(std::shared_ptr<Clock> clock);

// Starts `task` on the run time and lets it go. An exception ends that task
// only.
void spawn(Task<void> task);

// One-shot sleeps on the run time's clock.
Task<void> sleep_until(Clock::time_point due);
Task<void> sleep_for(Clock::duration duration);

// Whole seconds plus nanoseconds, as durations are given to the run time.
constexpr Clock::duration seconds_and_nanos(std::int64_t seconds, std::int64_t nanos) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos));
}

// A fixed-rate interval: tick n falls due n periods after the interval was
// made. A tick that is already due completes at once, so each due time
// missed during a long wait gives one immediate tick.
class Interval {
 public:
  explicit Interval(Clock::duration period);
  Task<void> tick();

 private:
  Clock::duration period_;
  Clock::time_point next_;
};

}  // namespace shell
