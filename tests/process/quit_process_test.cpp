// Quit at many moments of a real program's first seconds: it always ends
// with status 0. The start-up check's worker wakes 2.5 s and 10.5 s after
// setup; a preloaded library makes the exit handlers last seconds, so every
// quit shortly before one of those wakes has the worker run beside them.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/desktop_session.hpp"
#include "support/program_bus.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::app_name;
using e2e::choose_quit;
using e2e::connect_bus;
using e2e::ending;
using e2e::name_owner;
using e2e::read_file;
using e2e::wait_for;

TEST(Quit, AtAnyMomentOfTheFirstSecondsEndsWithStatusZero) {
  e2e::PrivateDisplay display{false};
  e2e::PrivateBus private_bus;
  e2e::TempDir temp;
  const fs::path home = temp.path() / "home";
  fs::create_directories(home);
  GDBusConnection* bus = connect_bus();
  ASSERT_NE(bus, nullptr);
  // Seconds from the window being shown to Quit.
  const std::vector<double> delays = {0, 0.5, 1, 1.5, 2, 2.3, 2.6, 3, 5, 7, 8.5, 10};
  for (double delay : delays) {
    SCOPED_TRACE("Quit " + std::to_string(delay) + " s after the window was shown");
    // The last run has gone from the display.
    ASSERT_TRUE(wait_for([] { return e2e::run_now("xdotool search --class '^zovrin$'").empty(); }, 20));
    const fs::path log = temp.path() / "program.log";
    e2e::ProcessGroup program;
    program.start(
        {ZOVRIN_EXE},
        {"HOME=" + home.string(), "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "NO_AT_BRIDGE=1",
         "GSETTINGS_BACKEND=memory", "LD_PRELOAD=" SLOW_EXIT_LIBRARY, "ASAN_OPTIONS=verify_asan_link_order=0"},
        log);
    ASSERT_TRUE(wait_for(
        [&] { return program.ended() || (!e2e::shown_window().empty() && name_owner(bus) == program.pid()); }, 60))
        << read_file(log);
    ASSERT_FALSE(program.ended()) << ending(program.pid()) << "\n" << read_file(log);
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    choose_quit(bus);
    ASSERT_TRUE(wait_for([&] { return program.ended(); }, 60)) << read_file(log);
    EXPECT_EQ(ending(program.pid()), "status 0") << read_file(log);
    // The exit handlers were made slow: the quit above met them.
    EXPECT_NE(read_file(log).find("slow exit armed"), std::string::npos) << read_file(log);
  }
  g_object_unref(bus);
}

// The web process's module is written for each run into a folder of its
// own that only the user can enter, and goes when the program ends; folders
// left by runs that were killed go at the next start, those of running
// processes stay.
TEST(Quit, TheWebProcessModuleLivesInAPrivateFolderOfTheRunOnly) {
  e2e::PrivateDisplay display{false};
  e2e::PrivateBus private_bus;
  e2e::TempDir temp;
  const fs::path home = temp.path() / "home", runtime = temp.path() / "runtime";
  fs::create_directories(home);
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  GDBusConnection* bus = connect_bus();
  ASSERT_NE(bus, nullptr);

  // A process that has certainly ended, and one that runs (this one).
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const fs::path abandoned = runtime / ("zovrin-web-" + std::to_string(gone) + "-AbCdEf");
  const fs::path in_use = runtime / ("zovrin-web-" + std::to_string(getpid()) + "-AbCdEf");
  const fs::path unrelated = runtime / "zovrin-web-notapid";
  for (const auto& folder : {abandoned, in_use, unrelated}) {
    fs::create_directories(folder);
    std::ofstream(folder / "channel.so") << "x";
  }
  auto own_folders = [&](pid_t pid) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(runtime))
      if (entry.path().filename().string().starts_with("zovrin-web-" + std::to_string(pid) + "-"))
        out.push_back(entry.path());
    return out;
  };

  const fs::path log = temp.path() / "program.log";
  e2e::ProcessGroup program;
  program.start({ZOVRIN_EXE},
                {"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + runtime.string(), "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                 "XDG_CACHE_HOME", "NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory"},
                log);
  ASSERT_TRUE(wait_for(
      [&] { return program.ended() || (!e2e::shown_window().empty() && name_owner(bus) == program.pid()); }, 60))
      << read_file(log);
  const auto folders = own_folders(program.pid());
  ASSERT_EQ(folders.size(), 1u) << read_file(log);
  struct stat folder_info {
  }, module_info{};
  ASSERT_EQ(lstat(folders[0].c_str(), &folder_info), 0);
  ASSERT_EQ(lstat((folders[0] / "channel.so").c_str(), &module_info), 0);
  EXPECT_TRUE(S_ISDIR(folder_info.st_mode));
  EXPECT_EQ(folder_info.st_mode & 07777, 0700u);
  EXPECT_TRUE(S_ISREG(module_info.st_mode));
  EXPECT_EQ(module_info.st_mode & 07777, 0500u);
  EXPECT_GT(module_info.st_size, 1000);
  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_TRUE(fs::exists(in_use / "channel.so"));
  EXPECT_TRUE(fs::exists(unrelated / "channel.so"));

  choose_quit(bus);
  ASSERT_TRUE(wait_for([&] { return program.ended(); }, 60)) << read_file(log);
  EXPECT_EQ(ending(program.pid()), "status 0") << read_file(log);
  EXPECT_FALSE(fs::exists(folders[0]));
  EXPECT_TRUE(fs::exists(in_use / "channel.so"));
  g_object_unref(bus);
}

}  // namespace
