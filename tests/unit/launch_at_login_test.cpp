// Both launch-at-login mechanisms against a temporary HOME, read back with
// real parsers of their formats: Python's plistlib and GLib's key files.
#include "shell/launch_at_login.hpp"

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::pair<int, std::string> run_command(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {-1, out};
  std::array<char, 4096> buffer{};
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) out.append(buffer.data(), n);
  return {::pclose(pipe), out};
}

// What a file says once a real reader of its format has read it.
struct ReadBack {
  std::vector<std::string> keys;     // every key, in the one group or dict
  std::string label;                 // Label, or Name
  std::vector<std::string> program;  // ProgramArguments, or Exec split into arguments
};

ReadBack read_plist(const fs::path& file) {
  ::setenv("PLIST_FILE", file.c_str(), 1);
  auto [status, out] = run_command(
      "python3 -c 'import json, os, plistlib; print(json.dumps(plistlib.load(open(os.environ[\"PLIST_FILE\"], "
      "\"rb\"))))' 2>&1");
  EXPECT_EQ(status, 0) << out;
  auto dict = nlohmann::json::parse(out);
  ReadBack back;
  for (auto& [key, value] : dict.items()) back.keys.push_back(key);
  EXPECT_EQ(dict["RunAtLoad"], true);
  back.label = dict["Label"];
  back.program = dict["ProgramArguments"].get<std::vector<std::string>>();
  return back;
}

ReadBack read_desktop_entry(const fs::path& file) {
  ReadBack back;
  GKeyFile* keys = g_key_file_new();
  GError* error = nullptr;
  if (!g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, &error)) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    g_key_file_free(keys);
    return back;
  }
  gsize groups = 0;
  g_strfreev(g_key_file_get_groups(keys, &groups));
  EXPECT_EQ(groups, 1u);
  gchar** names = g_key_file_get_keys(keys, "Desktop Entry", nullptr, nullptr);
  for (gchar** k = names; k && *k; ++k) back.keys.emplace_back(*k);
  g_strfreev(names);
  gchar* name = g_key_file_get_string(keys, "Desktop Entry", "Name", nullptr);
  gchar* exec = g_key_file_get_string(keys, "Desktop Entry", "Exec", nullptr);
  back.label = name ? name : "";
  gchar** argv = nullptr;
  EXPECT_TRUE(exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr)) << (exec ? exec : "no Exec");
  for (gchar** a = argv; a && *a; ++a) {
    // "%%" is the one field code left in an escaped argument.
    std::string arg = *a;
    for (std::size_t at = 0; (at = arg.find("%%", at)) != std::string::npos; ++at) arg.erase(at, 1);
    back.program.push_back(arg);
  }
  g_strfreev(argv);
  g_free(name);
  g_free(exec);
  g_key_file_free(keys);
  return back;
}

struct Mechanism {
  const char* name;
  std::function<std::unique_ptr<shell::LaunchAtLogin>(shell::LoginItem)> make;
  fs::path folder;  // under HOME
  const char* suffix;
  std::function<ReadBack(const fs::path&)> read;
  std::vector<std::string> keys;
};

void PrintTo(const Mechanism& mechanism, std::ostream* out) { *out << mechanism.name; }

const Mechanism mechanisms[] = {
    {"LaunchAgent",
     shell::make_launch_agent,
     "Library/LaunchAgents",
     ".plist",
     read_plist,
     {"Label", "ProgramArguments", "RunAtLoad"}},
    {"XdgAutostart",
     shell::make_xdg_autostart,
     ".config/autostart",
     ".desktop",
     read_desktop_entry,
     {"Type", "Version", "Name", "Exec", "X-GNOME-Autostart-enabled"}},
};

class LaunchAtLoginFiles : public ::testing::TestWithParam<Mechanism> {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zovrin-login-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    saved_home_ = ::getenv("HOME") ? ::getenv("HOME") : "";
    ::setenv("HOME", (home_ / "home").c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    fs::create_directories(home_ / "home");
    app_ = home_ / "bin" / "zovrin";
    fs::create_directories(app_.parent_path());
    std::ofstream(app_) << "#!/bin/sh\n";
  }
  void TearDown() override {
    ::setenv("HOME", saved_home_.c_str(), 1);
    fs::remove_all(home_);
  }
  std::unique_ptr<shell::LaunchAtLogin> make(std::string path, std::vector<std::string> args = {}) {
    return GetParam().make(shell::LoginItem{"Zovrin", std::move(path), std::move(args)});
  }
  fs::path expected_file() const {
    return home_ / "home" / GetParam().folder / (std::string("Zovrin") + GetParam().suffix);
  }

  fs::path home_;
  fs::path app_;
  std::string saved_home_;
};

TEST_P(LaunchAtLoginFiles, EnableIsEnabledDisable) {
  auto login = make(app_.string());
  ASSERT_EQ(login->file().value(), expected_file());
  EXPECT_FALSE(login->is_enabled().value());

  ASSERT_TRUE(login->enable().ok());
  EXPECT_TRUE(login->is_enabled().value());
  auto back = GetParam().read(expected_file());
  EXPECT_EQ(back.label, "Zovrin");
  EXPECT_THAT(back.program, ElementsAre(app_.string()));
  EXPECT_THAT(back.keys, ::testing::UnorderedElementsAreArray(GetParam().keys));

  // Enabling again writes the file anew.
  std::ofstream(expected_file()) << "stale";
  ASSERT_TRUE(login->enable().ok());
  EXPECT_THAT(GetParam().read(expected_file()).program, ElementsAre(app_.string()));
  EXPECT_EQ(std::distance(fs::directory_iterator(expected_file().parent_path()), fs::directory_iterator()), 1);

  ASSERT_TRUE(login->disable().ok());
  EXPECT_FALSE(fs::exists(expected_file()));
  EXPECT_FALSE(login->is_enabled().value());
  // Disabling with no file succeeds and changes nothing.
  EXPECT_TRUE(login->disable().ok());
}

TEST_P(LaunchAtLoginFiles, RegisteredExactlyWhenTheFileExistsWhateverItHolds) {
  fs::create_directories(expected_file().parent_path());
  std::ofstream(expected_file()) << "not a registration at all";
  EXPECT_TRUE(make(app_.string())->is_enabled().value());
}

TEST_P(LaunchAtLoginFiles, ChecksTheAppPathInOrderAndWritesNothing) {
  ASSERT_EQ(::chdir(app_.parent_path().c_str()), 0);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"no/such/app", "app path doesn't exist: no/such/app"},  // missing before relative
      {(home_ / "nowhere").string(), "app path doesn't exist: " + (home_ / "nowhere").string()},
      {"zovrin", "app path is not absolute: zovrin"},  // exists relative to the working folder
      {"", "app path doesn't exist: "},
  };
  for (const auto& [path, message] : cases) {
    auto result = make(path)->enable();
    ASSERT_FALSE(result.ok()) << path;
    EXPECT_EQ(result.error(), message);
  }
  EXPECT_FALSE(fs::exists(expected_file().parent_path()));
  fs::current_path(fs::temp_directory_path());
}

TEST_P(LaunchAtLoginFiles, FileSystemFailuresGiveTheSystemText) {
  // A file where a folder must be: creating the folder fails (as root too).
  const fs::path blocker = home_ / "home" / *GetParam().folder.begin();
  std::ofstream(blocker) << "";
  auto enabled = make(app_.string())->enable();
  ASSERT_FALSE(enabled.ok());
  EXPECT_THAT(enabled.error(), ::testing::AnyOf("Not a directory (os error 20)", "File exists (os error 17)"));
  fs::remove(blocker);

  // A registration that cannot be deleted stays, and the error says why.
  fs::create_directories(expected_file() / "inside");
  auto disabled = make(app_.string())->disable();
  ASSERT_FALSE(disabled.ok());
  EXPECT_EQ(disabled.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(make(app_.string())->is_enabled().value());

  if (::geteuid() != 0) {
    fs::remove_all(expected_file());
    fs::permissions(expected_file().parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    auto refused = make(app_.string())->enable();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Permission denied (os error 13)");
    fs::permissions(expected_file().parent_path(), fs::perms::owner_all);
  }
}

TEST_P(LaunchAtLoginFiles, HostileTextRoundTripsAndAddsNoKeyOrLine) {
  const std::string name = "app <&\"'>\n \\ $`%s\t\r é ✓ end";
  const fs::path hostile = home_ / "bin" / name;
  std::ofstream(hostile) << "";
  const std::string arg = "--x=\"</string><key>Evil</key>\nEvil=1\n[Evil]\\\" %f";
  auto login = GetParam().make(shell::LoginItem{"Zo vrin<&>", hostile.string(), {arg}});
  ASSERT_TRUE(login->enable().ok());
  const fs::path file = login->file().value();
  auto back = GetParam().read(file);
  EXPECT_EQ(back.label, "Zo vrin<&>");
  EXPECT_THAT(back.program, ElementsAre(hostile.string(), arg));
  EXPECT_THAT(back.keys, ::testing::UnorderedElementsAreArray(GetParam().keys));
  if (std::string(GetParam().suffix) == ".desktop") {
    const std::string text = read_file(file);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6) << text;
    ::setenv("DESKTOP_FILE", file.c_str(), 1);
    auto [status, out] = run_command("desktop-file-validate \"$DESKTOP_FILE\" 2>&1");
    EXPECT_EQ(status, 0) << out;
  }
}

TEST_P(LaunchAtLoginFiles, TextNoFormatCanHoldIsRefused) {
  const fs::path control = home_ / "bin" / "a\x01b";
  std::ofstream(control) << "";
  auto result = make(control.string())->enable();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "app path cannot be written to a login item: " + control.string());
  EXPECT_FALSE(fs::exists(expected_file()));
}

INSTANTIATE_TEST_SUITE_P(BothMechanisms, LaunchAtLoginFiles, ::testing::ValuesIn(mechanisms),
                         [](const ::testing::TestParamInfo<Mechanism>& param) {
                           return std::string(param.param.name);
                         });

TEST(XdgAutostart, FollowsAnAbsoluteXdgConfigHome) {
  const std::string saved = ::getenv("HOME") ? ::getenv("HOME") : "";
  ::setenv("XDG_CONFIG_HOME", "/tmp/zovrin-config", 1);
  auto login = shell::make_xdg_autostart({"Zovrin", "/bin/sh", {}});
  EXPECT_EQ(login->file().value(), fs::path("/tmp/zovrin-config/autostart/Zovrin.desktop"));
  ::setenv("XDG_CONFIG_HOME", "relative", 1);
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(login->file().value(), fs::path("/home/someone/.config/autostart/Zovrin.desktop"));
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", saved.c_str(), 1);
}

}  // namespace
