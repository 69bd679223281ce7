// Installing an update all at once or not at all: failures at every step
// put the old version back; a process killed at every step leaves what the
// next start mends into the whole old or the whole new version; the end
// of the program waits for a running install.
#include "shell/update/install.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace update = shell::update;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

using updfix::snapshot;
using updfix::Tree;
using updfix::write_program;

// The installed old version: four entries, one of which the update does not
// name; the update replaces two, adds one and brings the program.
void make_old(const fs::path& app) {
  fs::create_directories(app / "lib");
  write_program(app / "zovrin", "old program");
  updfix::write_file(app / "data", "old data");
  updfix::write_file(app / "lib/a.so", "old a");
  fs::create_symlink("lib/a.so", app / "current");
  updfix::write_file(app / "keep", "mine");
}

void make_new(const fs::path& src) {
  fs::create_directories(src / "lib");
  fs::create_directories(src / "share");
  write_program(src / "zovrin", "new program");
  updfix::write_file(src / "data", "new data");
  updfix::write_file(src / "lib/b.so", "new b");
  updfix::write_file(src / "share/x", "new x");
}

// Steps: 0 extract, 1 journal, 2-5 the four entries, 6 commit, 7 removing
// the old copies.
constexpr int entry_count = 4;
constexpr int commit_step = entry_count + 2;

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = updfix::temp_dir();
    make_old(root_ / "old");
    make_new(root_ / "src");
    updfix::make_archive((root_ / "update.tar.gz").string(), (root_ / "src").string());
    old_ = snapshot(root_ / "old");
    fs::copy(root_ / "old", root_ / "expected-new", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::remove_all(root_ / "expected-new/lib");
    fs::copy(root_ / "src", root_ / "expected-new", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    new_ = snapshot(root_ / "expected-new");
  }
  void TearDown() override {
    update::set_install_step_hook({});
    fs::remove_all(root_);
  }
  // A fresh copy of the old version.
  fs::path fresh_app(const std::string& name) {
    fs::path app = root_ / name;
    fs::copy(root_ / "old", app, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    return app;
  }
  shell::Result<void> install_into(const fs::path& app) {
    update::WorkDir work(app);
    update::InstallStep step;
    return update::install_archive(root_ / "update.tar.gz", work, app, "zovrin", {}, step);
  }
  static int run(const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid == 0) {
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }

  fs::path root_;
  Tree old_, new_;
};

TEST_F(Install, ReplacesNamedEntriesWholeAndKeepsTheOthers) {
  fs::path app = fresh_app("app");
  auto done = install_into(app);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(snapshot(app), new_);  // lib/a.so went with the old lib; keep and current stay
}

TEST_F(Install, AnUnusableProgramMovesNothing) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> spoil;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"missing", [](const fs::path& p) { fs::remove(p); }, "does not contain zovrin"},
      {"empty", [](const fs::path& p) { write_program(p, ""); }, "zovrin is empty"},
      {"not executable", [](const fs::path& p) { fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write); },
       "zovrin is not executable"},
      {"a folder",
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_directory(p);
       },
       "does not contain zovrin"},
      {"a link",
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_symlink("data", p);
       },
       "does not contain zovrin"},
  };
  for (const auto& c : cases) {
    fs::path app = fresh_app("app-" + std::to_string(&c - cases.data()));
    update::WorkDir work(app);
    fs::create_directory(work.path() / "staged");
    fs::copy(root_ / "src", work.path() / "staged", fs::copy_options::recursive);
    c.spoil(work.path() / "staged/zovrin");
    auto done = update::install_staged(work, app, "zovrin");
    ASSERT_FALSE(done) << c.name;
    EXPECT_THAT(done.error(), HasSubstr(c.error)) << c.name;
    Tree seen = snapshot(app);
    for (auto it = seen.begin(); it != seen.end();)
      it = it->first.starts_with(".zovrin-update-") ? seen.erase(it) : std::next(it);
    EXPECT_EQ(seen, old_) << c.name;
  }
}

// A step that fails, at any point before the commit, leaves the whole old
// version and no work folder.
TEST_F(Install, AFailureAtAnyStepPutsTheOldVersionBack) {
  for (int stop = 0; stop <= commit_step; ++stop) {
    fs::path app = fresh_app("app-" + std::to_string(stop));
    update::set_install_step_hook([stop](int step) { return step != stop; });
    auto done = install_into(app);
    ASSERT_FALSE(done) << "step " << stop;
    if (stop >= 2) {
      EXPECT_THAT(done.error(), HasSubstr("the previous version is kept")) << "step " << stop;
    }
    EXPECT_EQ(snapshot(app), old_) << "step " << stop;
  }
}

// Killed before each step; the next start's recovery gives the whole old
// version until the commit, the whole new one after it.
TEST_F(Install, AKillAtAnyStepIsMendedAtTheNextStart) {
  for (int stop = 0; stop <= commit_step + 2; ++stop) {
    fs::path app = fresh_app("app-" + std::to_string(stop));
    int status =
        run({INSTALL_PROBE, "kill", (root_ / "update.tar.gz").string(), app.string(), "zovrin", std::to_string(stop)});
    if (stop <= commit_step + 1) {
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "step " << stop;
    } else {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "step " << stop;
    }
    auto mended = update::recover_interrupted_installs(app, "zovrin");
    ASSERT_EQ(mended.problems, "");
    EXPECT_EQ(snapshot(app), stop <= commit_step ? old_ : new_) << "step " << stop;
  }
}

// Recovery leaves alone the work folder of a process that still runs.
TEST_F(Install, RecoveryLeavesARunningInstallAlone) {
  fs::path app = fresh_app("app");
  const std::string out = (root_ / "report").string();
  pid_t pid = fork();
  if (pid == 0) {
    execl(INSTALL_PROBE, INSTALL_PROBE, "pause", (root_ / "update.tar.gz").c_str(), app.c_str(), "zovrin", "3",
          out.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 1000 && !fs::exists(out); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(updfix::read_file(out), "paused\n");
  const Tree half = snapshot(app);  // one entry exchanged
  ASSERT_NE(half, old_);
  ASSERT_EQ(update::recover_interrupted_installs(app, "zovrin").problems, "");
  EXPECT_EQ(snapshot(app), half);
  updfix::write_file(out + ".go", "");
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(snapshot(app), new_);
}

bool wait_for_line(const std::string& file, const std::string& line) {
  for (int i = 0; i < 3000; ++i) {
    if (fs::exists(file) && updfix::read_file(file).find(line + "\n") != std::string::npos) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The Quit items, a second Quit, the end of the loop: the process ends only
// once the install it runs has ended.
TEST_F(Install, QuittingWaitsForARunningInstall) {
  fs::path app = fresh_app("app");
  const std::string out = (root_ / "report").string();
  pid_t pid = fork();
  if (pid == 0) {
    execl(INSTALL_PROBE, INSTALL_PROBE, "quit", (root_ / "update.tar.gz").c_str(), app.c_str(), "zovrin", "3",
          out.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_TRUE(wait_for_line(out, "paused"));
  updfix::write_file(out + ".go", "");
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_THAT(updfix::read_file(out), HasSubstr("exited\n"));
  EXPECT_EQ(snapshot(app), new_);
}

// The program itself mends an install that was cut short, when it starts.
TEST_F(Install, TheProgramMendsAnInterruptedInstallWhenItStarts) {
  fs::path app = root_ / "real", src = root_ / "real-src";
  fs::create_directories(app);
  fs::create_directories(src);
  fs::copy_file(UPDATE_PROBE_OLD, app / "zovrin");
  updfix::write_file(app / "data", "old data");
  write_program(src / "zovrin", "new program");
  updfix::write_file(src / "data", "new data");
  updfix::make_archive((root_ / "real.tar.gz").string(), src.string());
  // Killed with the data replaced and the program not yet.
  int status = run({INSTALL_PROBE, "kill", (root_ / "real.tar.gz").string(), app.string(), "zovrin", "3"});
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(updfix::read_file(app / "data"), "new data");

  const std::string out = (root_ / "started").string();
  pid_t pid = fork();
  if (pid == 0) {
    setenv("ZOVRIN_PROBE_REPORT", out.c_str(), 1);
    setenv("ZOVRIN_PROBE_ENDPOINT", "https://127.0.0.1:9/latest.json", 1);
    execl((app / "zovrin").c_str(), (app / "zovrin").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  bool started = false;
  for (int i = 0; i < 3000 && !started; ++i) {
    started = fs::exists(out) && updfix::read_file(out).find("version 1.2.23") != std::string::npos;
    if (!started) std::this_thread::sleep_for(10ms);
  }
  kill(pid, SIGTERM);
  waitpid(pid, &status, 0);
  ASSERT_TRUE(started);
  EXPECT_EQ(updfix::read_file(app / "data"), "old data");
  EXPECT_EQ(updfix::read_file(app / "zovrin"), updfix::read_file(UPDATE_PROBE_OLD));
  for (const auto& e : fs::directory_iterator(app))
    EXPECT_FALSE(e.path().filename().string().starts_with(".zovrin-update-")) << e.path();
}

}  // namespace
