// The installed program, started for real under the virtual display.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "support/desktop_session.hpp"
#include "support/program_bus.hpp"

namespace {

using e2e::run_now;

// The whole numbers that follow `label` on its line.
std::vector<int> numbers_after(const std::string& text, const std::string& label) {
  std::vector<int> out;
  auto at = text.find(label);
  if (at == std::string::npos) return out;
  std::string line = text.substr(at + label.size(), text.find('\n', at) - at - label.size());
  std::smatch m;
  for (auto it = line.cbegin(); std::regex_search(it, line.cend(), m, std::regex("[0-9]+")); it = m.suffix().first)
    out.push_back(std::stoi(m.str()));
  return out;
}

TEST(Program, StartsWithWindowMainAtItsSize) {
  e2e::ProcessGroup program;
  program.start({ZOVRIN_EXE});
  std::string window;
  ASSERT_TRUE(e2e::wait_for([&] { return program.ended() || !(window = e2e::shown_window()).empty(); }, 20))
      << "no visible window named Zovrin";
  ASSERT_FALSE(window.empty()) << "the program ended with " << e2e::ending(program.pid());
  std::string props = run_now("xprop -id " + window + " WM_NAME WM_NORMAL_HINTS");
  std::string geometry = run_now("xwininfo -id " + window);
  // Quit Zovrin (Ctrl+Q) ends the program with status 0.
  (void)run_now("xdotool windowfocus --sync " + window + " key ctrl+q");
  EXPECT_TRUE(e2e::wait_for([&] { return program.ended(); }, 20)) << "Ctrl+Q did not end the program";
  EXPECT_EQ(e2e::ending(program.pid()), "status 0");

  EXPECT_THAT(props, ::testing::HasSubstr("WM_NAME(STRING) = \"Zovrin\""));
  // Outer sizes add the same frame (a thin border, and the title bar in
  // height) to the page area's size and to its minimum.
  int width = numbers_after(geometry, "Width:")[0];
  int height = numbers_after(geometry, "Height:")[0];
  auto minimum = numbers_after(props, "program specified minimum size:");
  ASSERT_EQ(minimum.size(), 2u) << props;
  EXPECT_EQ(width - minimum[0], 1280 - 900);
  EXPECT_EQ(height - minimum[1], 860 - 600);
  EXPECT_GE(minimum[0], 900);
  EXPECT_LE(minimum[0], 920);
  EXPECT_GT(minimum[1], 600);
}

}  // namespace

namespace {

TEST(Install, PlacesTheProgramAndADesktopEntryForTheScheme) {
  e2e::TempDir dir;
  const std::string root = dir.path().string();
  std::string out =
      run_now("sh -c \"DESTDIR='" + root + "' cmake --install '" + ZOVRIN_BUILD_DIR + "' --prefix /usr 2>&1\"");
  const std::string entry_file = root + "/usr/share/applications/zovrin.desktop";
  std::string entry = e2e::read_file(entry_file);
  EXPECT_THAT(entry, ::testing::HasSubstr("MimeType=x-scheme-handler/zovrin;"));
  EXPECT_THAT(entry, ::testing::HasSubstr("Exec=zovrin %u"));
  EXPECT_EQ(run_now("desktop-file-validate '" + entry_file + "'"), "");
  EXPECT_EQ(access((root + "/usr/bin/zovrin").c_str(), X_OK), 0) << out;
}

}  // namespace
