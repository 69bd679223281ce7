// The web process module goes to the user's cache folder when the runtime
// folder cannot serve (no executable mappings, read-only, another user's,
// writable by others), and the real program runs with its channel loaded;
// with no usable folder at all it stops with one line that says why. The
// folders are file systems mounted in a mount namespace of this test's own.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/desktop_session.hpp"
#include "support/program_bus.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::app_name;
using e2e::choose_quit;
using e2e::ending;
using e2e::name_owner;
using e2e::read_file;
using e2e::wait_for;

std::vector<fs::path> module_folders(const fs::path& base) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(base, ec))
    if (entry.path().filename().string().starts_with("zovrin-web-")) out.push_back(entry.path());
  return out;
}

// Whether some process has `file` mapped (a web process that loaded it).
bool mapped_anywhere(const fs::path& file) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (read_file(entry.path() / "maps").find(file.string() + "\n") != std::string::npos) return true;
  }
  return false;
}

// File systems mounted for this test, in a mount namespace of its own, and
// unmounted before its folders go.
class Mounts {
 public:
  // False when this process may not have a mount namespace of its own.
  bool isolate() {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  }
  bool tmpfs(const fs::path& at, unsigned long flags, const std::string& options) {
    fs::create_directories(at);
    if (::mount("tmpfs", at.c_str(), "tmpfs", flags, options.c_str()) != 0) return false;
    points_.push_back(at);
    return true;
  }
  ~Mounts() {
    for (auto it = points_.rbegin(); it != points_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }

 private:
  std::vector<fs::path> points_;
};

struct Case {
  const char* name;
  unsigned long runtime_flags;
  const char* runtime_options;
  bool cache_read_only;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class RuntimeFolder : public ::testing::TestWithParam<Case> {};

TEST_P(RuntimeFolder, TheModuleGoesWhereItCanBeLoaded) {
  const Case& c = GetParam();
  e2e::TempDir temp;
  const fs::path home = temp.path() / "home", runtime = temp.path() / "runtime", cache = temp.path() / "cache",
                 log = temp.path() / "program.log";
  fs::create_directories(home);
  Mounts mounts;
  if (!mounts.isolate()) GTEST_SKIP() << "no mount namespace of its own: " << std::strerror(errno);
  if (!mounts.tmpfs(runtime, c.runtime_flags, c.runtime_options) ||
      !mounts.tmpfs(cache, MS_NOSUID | MS_NODEV | (c.cache_read_only ? MS_RDONLY : 0), "mode=0700"))
    GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  e2e::PrivateDisplay display{false};
  e2e::PrivateBus private_bus;
  GDBusConnection* bus = e2e::connect_bus();
  ASSERT_NE(bus, nullptr);

  e2e::ProcessGroup program;
  program.start({ZOVRIN_EXE},
                {"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + runtime.string(), "XDG_CACHE_HOME=" + cache.string(),
                 "XDG_CONFIG_HOME", "XDG_DATA_HOME", "NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory"},
                log);
  if (c.cache_read_only) {
    // No folder serves: start-up stops, and one line names both and why
    // (other libraries may complain of the read-only cache on their own).
    ASSERT_TRUE(wait_for([&] { return program.ended(); }, 60)) << read_file(log);
    EXPECT_NE(ending(program.pid()), "status 0");
    std::istringstream lines(read_file(log));
    std::vector<std::string> naming;
    for (std::string line; std::getline(lines, line);)
      if (line.find(runtime.string()) != std::string::npos) naming.push_back(line);
    ASSERT_EQ(naming.size(), 1u) << read_file(log);
    EXPECT_NE(naming[0].find(cache.string() + ": "), std::string::npos) << naming[0];
    EXPECT_TRUE(module_folders(runtime).empty());
  } else {
    ASSERT_TRUE(wait_for(
        [&] { return program.ended() || (!e2e::shown_window().empty() && name_owner(bus) == program.pid()); }, 60))
        << read_file(log);
    ASSERT_FALSE(program.ended()) << ending(program.pid()) << "\n" << read_file(log);
    EXPECT_TRUE(module_folders(runtime).empty());
    const auto folders = module_folders(cache);
    ASSERT_EQ(folders.size(), 1u) << read_file(log);
    EXPECT_TRUE(folders[0].filename().string().starts_with("zovrin-web-" + std::to_string(program.pid()) + "-"));
    // A web process has the channel loaded.
    EXPECT_TRUE(wait_for([&] { return mapped_anywhere(folders[0] / "channel.so"); }, 60)) << read_file(log);
    choose_quit(bus);
    ASSERT_TRUE(wait_for([&] { return program.ended(); }, 60)) << read_file(log);
    EXPECT_EQ(ending(program.pid()), "status 0") << read_file(log);
    EXPECT_FALSE(fs::exists(folders[0]));
  }
  g_object_unref(bus);
}

constexpr unsigned long plain = MS_NOSUID | MS_NODEV;

INSTANTIATE_TEST_SUITE_P(Cases, RuntimeFolder,
                         ::testing::Values(Case{"NoExecutableMappings", plain | MS_NOEXEC, "mode=0700", false},
                                           Case{"ReadOnly", plain | MS_RDONLY, "mode=0700", false},
                                           Case{"AnotherUsers", plain, "mode=0700,uid=65534,gid=65534", false},
                                           Case{"WritableByOthers", plain, "mode=1777", false},
                                           Case{"NoUsableFolderAtAll", plain | MS_NOEXEC, "mode=0700", true}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
