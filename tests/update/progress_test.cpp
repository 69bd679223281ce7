// The percent arithmetic of download progress and the shared byte counter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "zovrin/updates.hpp"

namespace {

using zovrin::download_percent;

// The cases pin the limits: a missing total always gives 0, a zero total (NaN or infinity) gives
// 99, and no running count, even past the total or at UINT64_MAX, gives more than 99.
TEST(DownloadPercent, DividesFirstThenTruncatesAndStopsAt99) {
  struct Case {
    std::uint64_t running;
    std::optional<std::uint64_t> total;
    std::uint32_t percent;
  };
  const std::vector<Case> cases = {
      {29, 100, 28},  // 0.29 * 100.0 lies just below 29
      {57, 100, 56},        {58, 100, 57},
      {1, 3, 33},           {50, 100, 50},
      {100, 100, 99},                    // reaching the total is still 99; only the end is 100
      {150, 100, 99},       {0, 0, 99},  // NaN
      {5, 0, 99},                        // infinity
      {0, 100, 0},          {12345, std::nullopt, 0},
      {0, std::nullopt, 0}, {UINT64_MAX, UINT64_MAX, 99},
      {1, UINT64_MAX, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(download_percent(c.running, c.total), c.percent)
        << c.running << " of " << (c.total ? std::to_string(*c.total) : "none");
}

TEST(OnDownloadChunk, CountsEveryChunkAcrossThreads) {
  // The counter is shared with the callback through shared_ptr, so the test reads the count the
  // callback adds to.
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  zovrin::OnDownloadChunk on_chunk{{}, counter};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // Four threads each report 1000 chunks of 3 bytes, so the expected total is 4 × 1000 × 3 =
      // 12000.
      for (int i = 0; i < 1000; ++i) on_chunk(3, std::nullopt);
    });
  // Every thread is joined before the load, so the count is final when it is read.
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter->load(), 12000u);
}

}  // namespace
