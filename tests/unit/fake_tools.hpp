#pragma once
// Puts the fake osascript, open and xdg-open of tests/fixtures/bin first on
// PATH for one test, with a private folder for what they record.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zovrin::testing {

// Empty when the file is missing or vanishes while read (a /proc entry of a
// process that has just ended).
inline std::string read_file(const std::filesystem::path& path) {
  try {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Processes whose parent is this one, as "pid state" (state Z: a zombie).
inline std::vector<std::string> children_of_this_process() {
  std::vector<std::string> children;
  const auto self = std::to_string(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto stat = read_file(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    std::string state, ppid;
    fields >> state >> ppid;
    if (ppid == self) children.push_back(entry.path().filename().string() + " " + state);
  }
  return children;
}

// Waits until every child of this process has been reaped (or gives up).
inline std::vector<std::string> children_after_reaping() {
  auto children = children_of_this_process();
  for (int i = 0; i < 1000 && !children.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    children = children_of_this_process();
  }
  return children;
}

// True once `pid` is gone or only a zombie awaiting its new parent.
inline bool process_ended(const std::string& pid) {
  for (int i = 0; i < 1000; ++i) {
    const auto stat = read_file("/proc/" + pid + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || stat.substr(close + 2, 1) == "Z") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class FakeTools : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "zovrin-fake-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    saved_path_ = ::getenv("PATH") ? ::getenv("PATH") : "";
    set_path(std::string(ZOVRIN_FAKE_TOOLS) + ":" + saved_path_);
    for (const char* name :
         {"FAKE_TOOL_RECORD", "FAKE_TOOL_FDS", "FAKE_TOOL_STDOUT", "FAKE_TOOL_STDERR", "FAKE_TOOL_FLOOD",
          "FAKE_TOOL_HANG", "FAKE_TOOL_QUIET", "FAKE_TOOL_SIGNAL", "FAKE_TOOL_EXIT"})
      ::unsetenv(name);
    ::setenv("FAKE_TOOL_RECORD", record_path().c_str(), 1);
  }
  void TearDown() override {
    set_path(saved_path_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  static void set_path(const std::string& path) { ::setenv("PATH", path.c_str(), 1); }
  static void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path record_path() const { return dir_ / "argv"; }

  // The tool's output bytes, given through a file.
  void prints(std::string_view out, std::string_view err = {}) {
    write_file(dir_ / "out", out);
    write_file(dir_ / "err", err);
    set("FAKE_TOOL_STDOUT", (dir_ / "out").string());
    set("FAKE_TOOL_STDERR", (dir_ / "err").string());
  }
  void exits_with(int status) { set("FAKE_TOOL_EXIT", std::to_string(status)); }

  // The recorded command line (tool name first), or nothing when no fake ran.
  std::optional<std::vector<std::string>> recorded() const {
    if (!std::filesystem::exists(record_path())) return std::nullopt;
    std::vector<std::string> argv;
    std::string all = read_file(record_path());
    std::size_t start = 0;
    for (std::size_t end; (end = all.find('\0', start)) != std::string::npos; start = end + 1)
      argv.push_back(all.substr(start, end - start));
    return argv;
  }

  // For a detached child: waits until its record appears (or gives up).
  std::optional<std::vector<std::string>> recorded_eventually(const std::filesystem::path& file) const {
    for (int i = 0; i < 1000 && !std::filesystem::exists(file); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return recorded();
  }

 private:
  std::filesystem::path dir_;
  std::string saved_path_;
};

}  // namespace zovrin::testing
