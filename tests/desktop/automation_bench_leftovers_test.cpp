// What the automation benchmark leaves behind: after a run, and killed
// with SIGTERM or SIGKILL, neither its folder (found through the session
// bus it starts, whose configuration is there) nor its X server's socket,
// and a run ends without an X error.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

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
    const std::string line = read_file(entry.path() / "stat");
    // pid (name) state ppid ...: the name may hold blanks and parentheses.
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;  // ended meanwhile
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    all.push_back({std::stoi(id), parent, line.substr(open + 1, close - open - 1)});
  }
  return all;
}

// This process's descendants (the benchmark's orphans become ours).
std::vector<Process> descendants() {
  const auto all = processes();
  std::vector<pid_t> parents{::getpid()};
  std::vector<Process> found;
  for (std::size_t i = 0; i < parents.size(); ++i)
    for (const Process& p : all)
      if (p.parent == parents[i]) {
        parents.push_back(p.pid);
        found.push_back(p);
      }
  return found;
}

// The files of the Unix sockets that a process has open.
std::vector<fs::path> socket_files(pid_t pid) {
  std::vector<std::string> inodes;
  std::error_code error;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string target = fs::read_symlink(fd.path(), error).string();
    if (target.rfind("socket:[", 0) == 0) inodes.push_back(target.substr(8, target.size() - 9));
  }
  // Num RefCount Protocol Flags Type St Inode Path
  std::istringstream table(read_file("/proc/net/unix"));
  std::vector<fs::path> files;
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string skip, inode, path;
    for (int i = 0; i < 6; ++i) fields >> skip;
    fields >> inode >> path;
    if (path.rfind('/', 0) == 0 && std::find(inodes.begin(), inodes.end(), inode) != inodes.end())
      files.push_back(path);
  }
  return files;
}

// A socket file that nothing listens on. Another X server may have taken
// the same name since: its socket answers.
bool stale_socket(const fs::path& file) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  file.string().copy(address.sun_path, sizeof address.sun_path - 1);
  const bool refused =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno == ECONNREFUSED;
  ::close(fd);
  return refused;
}

pid_t descendant_named(const std::string& name) {
  for (const Process& p : descendants())
    if (p.name == name) return p.pid;
  return 0;
}

class BenchLeftovers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    char pattern[] = "/tmp/zovrin-bench-leftovers-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The benchmark's dbus-daemon, through a stand-in that notes its arguments.
    gchar* real = g_find_program_in_path("dbus-daemon");
    ASSERT_NE(real, nullptr);
    fs::create_directories(dir_ / "bin");
    std::ofstream(dir_ / "bin" / "dbus-daemon") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '"
                                                << (dir_ / "bus-args").string() << "'\nexec '" << real << "' \"$@\"\n";
    g_free(real);
    fs::permissions(dir_ / "bin" / "dbus-daemon", fs::perms::owner_all);
  }

  void TearDown() override {
    for (const Process& left : descendants()) ::kill(left.pid, SIGKILL);
    while (::waitpid(-1, nullptr, 0) > 0) {
    }
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  pid_t start(const std::vector<std::string>& args) {
    std::vector<std::string> argv{AUTOMATION_BENCH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    std::string path = "PATH=" + (dir_ / "bin").string() + ":" + g_getenv("PATH");
    const std::string log = (dir_ / "bench.log").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::putenv(path.data());
      std::freopen(log.c_str(), "w", stdout);
      std::freopen(log.c_str(), "a", stderr);
      ::execv(raw[0], raw.data());
      ::_exit(127);
    }
    return pid;
  }

  int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  }

  // Whether everything the benchmark started has ended (reaped as it ends).
  bool all_ended() {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      while (::waitpid(-1, nullptr, WNOHANG) > 0) {
      }
      if (descendants().empty()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
  }

  // The folder that holds the session bus's configuration.
  fs::path bench_folder() {
    std::istringstream args(read_file(dir_ / "bus-args"));
    const std::string option = "--config-file=";
    for (std::string arg; std::getline(args, arg);)
      if (arg.rfind(option, 0) == 0) return fs::path(arg.substr(option.size())).parent_path();
    return {};
  }

  fs::path dir_;
};

TEST_F(BenchLeftovers, ARunLeavesNothingAndEndsWithoutAnXError) {
  const pid_t bench = start({"--benchmark_filter=^probe/", "--benchmark_min_time=0.01"});
  const int status = wait_for(bench);
  const std::string log = read_file(dir_ / "bench.log");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << log;
  EXPECT_TRUE(all_ended());
  const fs::path folder = bench_folder();
  ASSERT_FALSE(folder.empty()) << log;
  EXPECT_FALSE(fs::exists(folder)) << folder;
  EXPECT_EQ(log.find("XIO"), std::string::npos) << log;
  EXPECT_EQ(log.find("X connection"), std::string::npos) << log;
}

class KilledBench : public BenchLeftovers, public ::testing::WithParamInterface<int> {};

// Killed once its GTK programs run (the kernel truncates names to 15 bytes).
TEST_P(KilledBench, LeavesNothing) {
  const pid_t bench = start({"--benchmark_filter=^type_1000_ascii/"});
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!descendant_named("desktop_fixture") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  const pid_t xvfb = descendant_named("Xvfb");
  ASSERT_NE(xvfb, 0) << read_file(dir_ / "bench.log");
  const auto sockets = socket_files(xvfb);
  ASSERT_FALSE(sockets.empty());
  ASSERT_EQ(::kill(bench, GetParam()), 0);
  const int status = wait_for(bench);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam()) << "status " << status;
  EXPECT_TRUE(all_ended());
  const fs::path folder = bench_folder();
  ASSERT_FALSE(folder.empty());
  EXPECT_FALSE(fs::exists(folder)) << folder;
  for (const auto& socket : sockets) EXPECT_FALSE(stale_socket(socket)) << socket;
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledBench, ::testing::Values(SIGTERM, SIGKILL),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return std::string(p.param == SIGTERM ? "term" : "kill");
                         });

}  // namespace
