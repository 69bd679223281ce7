#include "shell/runtime.hpp"

#include <algorithm>
#include <asio/async_result.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <thread>
#include <vector>

namespace shell {

namespace {

asio::thread_pool& pool() {
  // Never destroyed: workers may still be blocked (a download, a probe)
  // when the process exits, and must not be joined then.
  static auto* p = new asio::thread_pool(std::max(4u, std::thread::hardware_concurrency()));
  return *p;
}

class SteadyClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  void wake_at(time_point due, std::function<void()> wake) override {
    auto timer = std::make_shared<asio::steady_timer>(pool(), due);
    timer->async_wait([timer, wake = std::move(wake)](const std::error_code&) { wake(); });
  }
};

std::mutex clock_mutex;
std::shared_ptr<Clock>& clock_slot() {
  // Never destroyed either: a worker may start a wait while the process
  // exits, and would copy a destroyed pointer.
  static auto* clock = new std::shared_ptr<Clock>(std::make_shared<SteadyClock>());
  return *clock;
}

}  // namespace

// ---- Manual clock -------------------------------------------------------------

Clock::time_point ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void ManualClock::wake_at(time_point due, std::function<void()> wake) {
  {
    std::lock_guard lock(mutex_);
    if (due > now_) {
      sleepers_.emplace(due, std::move(wake));
      changed_.notify_all();
      return;
    }
  }
  wake();
}

void ManualClock::advance(duration by) {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(mutex_);
    now_ += by;
    auto end = sleepers_.upper_bound(now_);
    for (auto it = sleepers_.begin(); it != end; ++it) due.push_back(std::move(it->second));
    sleepers_.erase(sleepers_.begin(), end);
    changed_.notify_all();
  }
  for (auto& wake : due) wake();
}

std::size_t ManualClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_.size();
}

bool ManualClock::wait_for_sleepers(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return sleepers_.size() >= count; });
}

// ---- Run time -----------------------------------------------------------------

asio::any_io_executor runtime_executor() { return pool().get_executor(); }

std::shared_ptr<Clock> runtime_clock() {
  std::lock_guard lock(clock_mutex);
  return clock_slot();
}

void set_runtime_clock(std::shared_ptr<Clock> clock) {
  std::lock_guard lock(clock_mutex);
  clock_slot() = clock ? std::move(clock) : std::make_shared<SteadyClock>();
}

void spawn(Task<void> task) {
  // Posted, so the task never starts inline on the spawning worker (which
  // co_spawn's dispatch would do there).
  asio::post(runtime_executor(), [task = std::move(task)]() mutable {
    asio::co_spawn(runtime_executor(), std::move(task), asio::detached);
  });
}

// Awaited expressions hold no temporaries with destructors: g++ 12 can
// destroy such temporaries twice across a suspension.
Task<void> sleep_until(Clock::time_point due) {
  auto clock = runtime_clock();
  auto initiation = [clock, due](auto handler) {
    using Handler = decltype(handler);
    auto held = std::make_shared<Handler>(std::move(handler));
    clock->wake_at(due, [held] {
      auto executor = asio::get_associated_executor(*held);
      asio::post(executor, std::move(*held));
    });
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(initiation, asio::use_awaitable);
}

Task<void> sleep_for(Clock::duration duration) {
  auto due = runtime_clock()->now() + duration;
  auto sleep = sleep_until(due);
  co_await std::move(sleep);
}

Interval::Interval(Clock::duration period) : period_(period), next_(runtime_clock()->now() + period) {}

Task<void> Interval::tick() {
  auto due = next_;
  next_ += period_;
  auto sleep = sleep_until(due);
  co_await std::move(sleep);
}

}  // namespace shell
