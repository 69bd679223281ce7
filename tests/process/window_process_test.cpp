// The installed program, started for real under the virtual display.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>

namespace {

std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  return out;
}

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
  pid_t pid = fork();
  if (pid == 0) {
    execl(ZOVRIN_EXE, ZOVRIN_EXE, static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string window;
  for (int i = 0; i < 100 && window.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    window = output_of("xdotool search --onlyvisible --name '^Zovrin$' 2>/dev/null | head -n1");
  }
  ASSERT_FALSE(window.empty()) << "no visible window named Zovrin";
  window.pop_back();
  std::string props = output_of("xprop -id " + window + " WM_NAME WM_NORMAL_HINTS");
  std::string geometry = output_of("xwininfo -id " + window);
  // Quit Zovrin (Ctrl+Q) ends the program with status 0.
  (void)std::system(("xdotool windowfocus --sync " + window + " key ctrl+q").c_str());
  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 100 && ended == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ended = waitpid(pid, &status, WNOHANG);
  }
  if (ended == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  EXPECT_NE(ended, 0) << "Ctrl+Q did not end the program";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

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
  char dir[] = "/tmp/zovrin-install-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string out = output_of("DESTDIR='" + std::string(dir) + "' cmake --install '" + ZOVRIN_BUILD_DIR +
                              "' --prefix /usr 2>&1");
  std::string entry = output_of("cat '" + std::string(dir) + "/usr/share/applications/zovrin.desktop'");
  EXPECT_THAT(entry, ::testing::HasSubstr("MimeType=x-scheme-handler/zovrin;"));
  EXPECT_THAT(entry, ::testing::HasSubstr("Exec=zovrin %u"));
  EXPECT_EQ(output_of("desktop-file-validate '" + std::string(dir) + "/usr/share/applications/zovrin.desktop'"), "");
  EXPECT_EQ(access((std::string(dir) + "/usr/bin/zovrin").c_str(), X_OK), 0) << out;
  (void)std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}

}  // namespace
