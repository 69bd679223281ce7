// Quit at many moments of a real program's first seconds: it always ends
// with status 0. The start-up check's worker wakes 2.5 s and 10.5 s after
// setup; a preloaded library makes the exit handlers last seconds, so every
// quit shortly before one of those wakes has the worker run beside them.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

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
using e2e::connect_bus;
using e2e::name_owner;
using e2e::read_file;
using e2e::wait_for;

bool window_shown() { return !e2e::run_now("xdotool search --onlyvisible --name '^Zovrin$'").empty(); }

// The tray menu's Quit, as the bus carries it to the running instance.
void choose_quit(GDBusConnection* bus) {
  GVariantBuilder parameters;
  g_variant_builder_init(&parameters, G_VARIANT_TYPE("av"));
  g_variant_builder_add(&parameters, "v", g_variant_new_string("app_quit"));
  g_dbus_connection_call(bus, app_name, "/com/zovrin/app", "org.gtk.Actions", "Activate",
                         g_variant_new("(sava{sv})", "menu-item", &parameters, nullptr), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr, nullptr, nullptr);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

// How an ended, not yet reaped child ended.
std::string ending(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid)
    return "running";
  if (info.si_code == CLD_EXITED) return "status " + std::to_string(info.si_status);
  return "signal " + std::to_string(info.si_status);
}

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
    program.start({ZOVRIN_EXE},
                  {"HOME=" + home.string(), "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "NO_AT_BRIDGE=1",
                   "GSETTINGS_BACKEND=memory", "LD_PRELOAD=" SLOW_EXIT_LIBRARY,
                   "ASAN_OPTIONS=verify_asan_link_order=0"},
                  log);
    ASSERT_TRUE(wait_for([&] { return program.ended() || (window_shown() && name_owner(bus) == program.pid()); }, 60))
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

}  // namespace
