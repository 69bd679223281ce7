// The cost of run_script over starting and reaping the same tool bare.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "zovrin/script.hpp"

extern char** environ;

namespace {

// Puts `tool` first on PATH under the name osascript.
void use_as_osascript(const std::filesystem::path& tool) {
  static const std::string original_path = ::getenv("PATH") ? ::getenv("PATH") : "";
  static const auto dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "zovrin-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern);
  }();
  std::filesystem::remove(dir / "osascript");
  std::filesystem::create_symlink(tool, dir / "osascript");
  ::setenv("PATH", (dir.string() + ":" + original_path).c_str(), 1);
}

const char* tool_path(int which) { return which == 0 ? EXIT_AT_ONCE : FAKE_TOOL_SCRIPT; }

void run_script_once(benchmark::State& state) {
  use_as_osascript(tool_path(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto result = zovrin::run_script("return 1");
    if (!result) state.SkipWithError(result.error().c_str());
    benchmark::DoNotOptimize(result);
  }
}

void bare_spawn_and_wait(benchmark::State& state) {
  use_as_osascript(tool_path(static_cast<int>(state.range(0))));
  char program[] = "osascript";
  char option[] = "-e";
  char script[] = "return 1";
  char* argv[] = {program, option, script, nullptr};
  for (auto _ : state) {
    pid_t pid = -1;
    if (::posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) state.SkipWithError("spawn failed");
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    benchmark::DoNotOptimize(status);
  }
}

// Argument 0: a compiled tool that exits at once; 1: the shell-script fake.
BENCHMARK(bare_spawn_and_wait)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(run_script_once)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
