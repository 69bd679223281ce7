// The automation benchmark as a program: a failed exactness check is that
// benchmark's error and the benchmarks after it still run, and the programs
// it starts (X server, window manager, GTK programs) end with it, however it
// ends. This test adopts what the benchmark leaves behind, to see it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Process {
  pid_t pid;
  pid_t parent;
  std::string name;
};

std::vector<Process> processes() {
  std::vector<Process> all;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string id = entry.path().filename();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;  // ended meanwhile
    // pid (name) state ppid ...: the name may hold blanks and parentheses.
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    all.push_back({std::stoi(id), parent, line.substr(open + 1, close - open - 1)});
  }
  return all;
}

// This process's descendants, as "name (pid)".
std::vector<std::string> descendants() {
  const auto all = processes();
  std::vector<pid_t> parents{::getpid()};
  std::vector<std::string> found;
  for (std::size_t i = 0; i < parents.size(); ++i)
    for (const Process& p : all)
      if (p.parent == parents[i]) {
        parents.push_back(p.pid);
        found.push_back(p.name + " (" + std::to_string(p.pid) + ")");
      }
  return found;
}

class AutomationBench : public ::testing::Test {
 protected:
  void SetUp() override {
    // Orphans of the benchmark become our children: we see them and reap them.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    char pattern[] = "/tmp/zovrin-bench-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }

  void TearDown() override {
    for (const auto& left : descendants()) {
      const pid_t pid = std::stoi(left.substr(left.rfind('(') + 1));
      ::kill(pid, SIGKILL);
    }
    while (::waitpid(-1, nullptr, 0) > 0) {
    }
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Starts the benchmark with `args` and the environment variable `variable`
  // ("NAME=VALUE", or nothing); its output goes to a file.
  pid_t start(const std::vector<std::string>& args, const std::string& variable = {}) {
    std::vector<std::string> argv{AUTOMATION_BENCH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    std::string setting = variable;
    const std::string log = (dir_ / "bench.log").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (!setting.empty()) ::putenv(setting.data());
      std::freopen(log.c_str(), "w", stdout);
      std::freopen(log.c_str(), "a", stderr);
      ::execv(raw[0], raw.data());
      ::_exit(127);
    }
    return pid;
  }

  // The benchmark's exit status (as waitpid gives it).
  int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  }

  // What of the benchmark's programs is still running after `bound`, the
  // others reaped as they end.
  std::vector<std::string> left_after(std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      while (::waitpid(-1, nullptr, WNOHANG) > 0) {
      }
      auto left = descendants();
      if (left.empty() || std::chrono::steady_clock::now() > deadline) return left;
      std::this_thread::sleep_for(20ms);
    }
  }

  std::string log() {
    std::ifstream in(dir_ / "bench.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path dir_;
};

TEST_F(AutomationBench, AFailedCheckIsThatBenchmarksErrorAndTheOthersRun) {
  // The GTK program loses "‰", which only the mixed text holds.
  const auto json = dir_ / "results.json";
  const pid_t bench = start({"--benchmark_filter=^(type_255_mixed|probe)/", "--benchmark_out=" + json.string(),
                             "--benchmark_out_format=json"},
                            "ZOVRIN_BENCH_TARGET_DROPS=\xE2\x80\xB0");
  const int status = wait_for(bench);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << log();
  std::ifstream in(json);
  const auto results = nlohmann::json::parse(in, nullptr, false);
  ASSERT_FALSE(results.is_discarded()) << log();
  int mixed = 0, probe = 0;
  for (const auto& run : results.at("benchmarks")) {
    const std::string name = run.at("run_name");
    if (name.rfind("type_255_mixed/", 0) == 0) {
      ++mixed;
      EXPECT_TRUE(run.value("error_occurred", false)) << run.dump();
      EXPECT_EQ(run.value("error_message", ""), "the text did not arrive exactly") << run.dump();
    } else if (name.rfind("probe/", 0) == 0) {
      ++probe;
      EXPECT_FALSE(run.value("error_occurred", false)) << run.dump();
    }
  }
  EXPECT_GT(mixed, 0) << log();
  EXPECT_GT(probe, 0) << log();
  EXPECT_EQ(left_after(10s), std::vector<std::string>{});
}

TEST_F(AutomationBench, ItsProgramsEndWhenItIsKilled) {
  const pid_t bench = start({"--benchmark_filter=^type_1000_ascii/"});
  // Killed once its GTK programs run (the kernel truncates names to 15 bytes).
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  auto running = [] {
    for (const auto& d : descendants())
      if (d.rfind("desktop_fixture", 0) == 0) return true;
    return false;
  };
  while (!running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(running()) << log();
  ASSERT_EQ(::kill(bench, SIGKILL), 0);
  const int status = wait_for(bench);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  EXPECT_EQ(left_after(10s), std::vector<std::string>{});
}

}  // namespace
