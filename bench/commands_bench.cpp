// The cost of run_script over starting and reaping the same tool bare.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "zovrin/script.hpp"

extern char** environ;

namespace {

// Puts `tool` first on PATH under the name osascript.
void use_as_osascript(const std::filesystem::path& tool) {
  // The original PATH is captured once, before the first change. Every later call then prepends
  // the directory to that original value, instead of stacking one more copy per benchmark.
  static const std::string original_path = ::getenv("PATH") ? ::getenv("PATH") : "";
  // One directory per process is made on first use and is not removed afterwards; if mkdtemp fails
  // the process aborts.
  static const auto dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "zovrin-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern);
  }();
  // The old link is removed first, because create_symlink fails when the name already exists; this
  // lets each benchmark point osascript at its own tool.
  std::filesystem::remove(dir / "osascript");
  std::filesystem::create_symlink(tool, dir / "osascript");
  ::setenv("PATH", (dir.string() + ":" + original_path).c_str(), 1);
}

// 0 selects EXIT_AT_ONCE and any other value selects FAKE_TOOL_SCRIPT; both are paths supplied at
// build time.
const char* tool_path(int which) { return which == 0 ? EXIT_AT_ONCE : FAKE_TOOL_SCRIPT; }

void run_script_once(benchmark::State& state) {
  use_as_osascript(tool_path(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto result = zovrin::run_script("return 1");
    if (!result) state.SkipWithError(result.error().c_str());
    benchmark::DoNotOptimize(result);
  }
}

// Starts "osascript -e 'return 1'" through the PATH lookup, with no file actions or attributes,
// and waits for it. Returns -1 only when spawning fails; otherwise it returns the raw wait status.
int bare_run() {
  char program[] = "osascript";
  char option[] = "-e";
  char script[] = "return 1";
  char* argv[] = {program, option, script, nullptr};
  pid_t pid = -1;
  if (::posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  // waitpid is retried while it fails, for example when a signal interrupts it.
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return status;
}

void bare_spawn_and_wait(benchmark::State& state) {
  use_as_osascript(tool_path(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    const int status = bare_run();
    if (status < 0) state.SkipWithError("spawn failed");
    benchmark::DoNotOptimize(status);
  }
}

// Both in turn, so a change of machine load between runs hits both alike;
// the counter `ratio` is run_script's time over the bare time.
void run_script_over_bare(benchmark::State& state) {
  // Each iteration times the bare run and then run_script back to back, adding to separate totals.
  use_as_osascript(tool_path(static_cast<int>(state.range(0))));
  using clock = std::chrono::steady_clock;
  clock::duration bare{}, ours{};
  for (auto _ : state) {
    const auto t0 = clock::now();
    benchmark::DoNotOptimize(bare_run());
    const auto t1 = clock::now();
    auto result = zovrin::run_script("return 1");
    const auto t2 = clock::now();
    if (!result) state.SkipWithError(result.error().c_str());
    bare += t1 - t0;
    ours += t2 - t1;
  }
  // Turns a total into microseconds per iteration: 2,000 µs over 10 iterations gives 200.
  const auto per_iteration = [&](clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count() / static_cast<double>(state.iterations());
  };
  state.counters["bare_us"] = per_iteration(bare);
  state.counters["run_script_us"] = per_iteration(ours);
  // A ratio of 1.5 means run_script took half again as long as the bare spawn.
  state.counters["ratio"] = per_iteration(ours) / per_iteration(bare);
}

// Argument 0: a compiled tool that exits at once; 1: the shell-script fake.
BENCHMARK(bare_spawn_and_wait)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);
// Real time is used because the work happens in child processes, which this process's CPU time
// would not count.
BENCHMARK(run_script_once)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(run_script_over_bare)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
