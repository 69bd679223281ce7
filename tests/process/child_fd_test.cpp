// The real program, started on a display and a session bus of the test's
// own: the programs it starts get standard input, output and error and
// nothing else that it or its libraries hold open.
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "support/desktop_session.hpp"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Chooses an item of the application menu the way the desktop does, through
// the program's actions on the session bus; false while the program does
// not answer yet.
bool choose_menu_item(GDBusConnection* bus, const char* id) {
  GVariantBuilder parameters;
  g_variant_builder_init(&parameters, G_VARIANT_TYPE("av"));
  g_variant_builder_add(&parameters, "v", g_variant_new_string(id));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "com.zovrin.app", "/com/zovrin/app", "org.gtk.Actions", "Activate",
                                                g_variant_new("(sava{sv})", "menu-item", &parameters, nullptr), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  if (error) g_error_free(error);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

TEST(ChildDescriptors, TheOpenerStartedByTheRunningProgramGetsOnlyTheStandardOnes) {
  e2e::PrivateDisplay display(/*window_manager=*/false);
  e2e::PrivateBus bus;
  e2e::TempDir temp;
  const fs::path bin = temp.path() / "bin";
  fs::create_directories(bin);
  fs::create_directories(temp.path() / "home");
  // The probe lists its descriptors as soon as it starts.
  for (const char* tool : {"xdg-open", "osascript"}) fs::create_symlink(CHILD_PROBE, bin / tool);
  const fs::path listing = temp.path() / "fds";

  e2e::ProcessGroup program;
  program.start({ZOVRIN_EXE},
                {"PATH=" + bin.string() + ":" + ::getenv("PATH"), "HOME=" + (temp.path() / "home").string(),
                 "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "CHILD_PROBE_FDS=" + listing.string(),
                 "NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory"},
                temp.path() / "log");

  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      ::getenv("DBUS_SESSION_BUS_ADDRESS"),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  ASSERT_NE(connection, nullptr) << error->message;

  // The report item hands its link to the opener. The menu's handler exists
  // only once start-up has set the menu up, so choose it until a child has
  // run (each choice starts one, and each writes the same listing).
  for (int i = 0; i < 600 && !fs::exists(listing) && !program.ended(); ++i) {
    if (choose_menu_item(connection, "report_ai")) {
      for (int j = 0; j < 20 && !fs::exists(listing); ++j) g_usleep(50000);
    } else {
      g_usleep(100000);
    }
  }
  g_object_unref(connection);
  ASSERT_FALSE(program.ended()) << read_file(temp.path() / "log");
  ASSERT_TRUE(fs::exists(listing)) << "no child was started\n" << read_file(temp.path() / "log");

  const std::string seen = read_file(listing);
  std::set<int> numbers;
  std::istringstream lines(seen);
  for (std::string line; std::getline(lines, line);) numbers.insert(std::stoi(line));
  EXPECT_EQ(numbers, (std::set<int>{0, 1, 2})) << seen;

  // The program itself holds nothing of its start-up reading either.
  std::string held;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(program.pid()) + "/fd")) {
    std::error_code gone;
    const auto target = fs::read_symlink(fd.path(), gone).string();
    if (target.ends_with("/cmdline")) held += fd.path().filename().string() + " -> " + target + "\n";
  }
  EXPECT_EQ(held, "");
}

}  // namespace
