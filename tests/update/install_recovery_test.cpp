// Installs where state outlives the event: a file system remounted under
// another device number, a clean-up after the commit that half fails or is
// killed, a copy whose files cannot be told apart, two processes installing
// into one folder, archive entries named like the updater's own files, and
// the new program started over an install that must be undone. Installs
// and recoveries run in real processes (the install probe), as a user who
// is not root where permissions matter.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using updfix::Tree;

constexpr uid_t nobody = 65534;

struct Ran {
  int status = 0;
  std::string output;
};

// Runs `args` with its standard output captured; as `uid` (and its group)
// when given and this process may change user.
Ran run(const std::vector<std::string>& args, std::optional<uid_t> uid = std::nullopt) {
  // Made before the fork: other threads may hold the allocator's lock.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    if (uid && (setgroups(0, nullptr) != 0 || setgid(*uid) != 0 || setuid(*uid) != 0)) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  Ran ran;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
    ran.output.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  waitpid(pid, &ran.status, 0);
  return ran;
}

bool killed(const Ran& ran) { return WIFSIGNALED(ran.status) && WTERMSIG(ran.status) == SIGKILL; }
bool exited_zero(const Ran& ran) { return WIFEXITED(ran.status) && WEXITSTATUS(ran.status) == 0; }

std::vector<std::string> work_folders(const fs::path& app) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(app))
    if (e.path().filename().string().starts_with(".zovrin-update-")) out.push_back(e.path().filename().string());
  return out;
}

Tree without_work_folders(Tree tree) {
  for (auto it = tree.begin(); it != tree.end();)
    it = it->first.starts_with(".zovrin-update-") ? tree.erase(it) : std::next(it);
  return tree;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// An old version and an update of it, as folders and as an archive: the
// update replaces the program, `data` and the folder `share`, and adds `t1`
// to `t4`, so an install has seven entries (steps 2 to 8 put them in
// place, 9 commits, 10 removes the old copies).
class Recovery : public ::testing::Test {
 protected:
  static constexpr int commit_step = 9;

  void SetUp() override {
    root_ = updfix::temp_dir();
    // Another user reaches the folders of the tests that run as one.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(root_ / "old/share");
    updfix::write_program(root_ / "old/zovrin", "old program");
    updfix::write_file(root_ / "old/data", "old data");
    updfix::write_file(root_ / "old/share/f", "old f");
    fs::create_directories(root_ / "new/share");
    updfix::write_program(root_ / "new/zovrin", "new program");
    updfix::write_file(root_ / "new/data", "new data");
    updfix::write_file(root_ / "new/share/g", "new g");
    for (int i = 1; i <= 4; ++i) updfix::write_file(root_ / ("new/t" + std::to_string(i)), "new t");
    updfix::make_archive(archive(), (root_ / "new").string());
    old_ = updfix::snapshot(root_ / "old");
    new_ = old_;
    new_.erase("share/f");
    for (const auto& [path, what] : updfix::snapshot(root_ / "new")) new_[path] = what;
  }
  void TearDown() override {
    run({"/bin/chmod", "-R", "u+rwX", root_.string()});
    fs::remove_all(root_);
  }
  std::string archive() const { return (root_ / "update.tar.gz").string(); }
  fs::path fresh_app(const fs::path& where) {
    fs::copy(root_ / "old", where, fs::copy_options::recursive);
    return where;
  }
  Ran install(const fs::path& app, int stop_before, std::optional<uid_t> uid = std::nullopt) {
    return run({INSTALL_PROBE, "kill", archive(), app.string(), "zovrin", std::to_string(stop_before)}, uid);
  }
  Ran recover(const fs::path& app, std::optional<uid_t> uid = std::nullopt) {
    return run({INSTALL_PROBE, "recover", app.string(), "zovrin"}, uid);
  }

  fs::path root_;
  Tree old_, new_;
};

// The install is killed, the file system comes back under another device
// number (a loop device taken in another order), and the next start's
// recovery still tells new copies from old ones.
TEST_F(Recovery, AfterARemountUnderAnotherDeviceTheOldOrNewVersionIsWhole) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
  const std::vector<int> stops = {3, 6, commit_step, commit_step + 1};
  std::string script = R"(
set -u
r="$1"; probe="$2"; archive="$3"; shift 3
truncate -s 64M "$r/fs.img" && mkfs.ext4 -q -F "$r/fs.img" >/dev/null 2>&1 || exit 77
mkdir -p "$r/mnt" "$r/after"
exec unshare -m --propagation private sh -c '
  r="$1"; probe="$2"; archive="$3"; shift 3
  mount -o loop "$r/fs.img" "$r/mnt" 2>/dev/null || exit 77
  for stop in "$@"; do
    cp -a "$r/old" "$r/mnt/app-$stop"
    "$probe" kill "$archive" "$r/mnt/app-$stop" zovrin "$stop"
  done
  stat -c %d "$r/mnt" > "$r/device-before"
  before=$(findmnt -no SOURCE "$r/mnt")
  umount "$r/mnt"
  # The image comes back on another loop device: should it get the one it
  # had (other tests take and free devices meanwhile), that one is held
  # while it asks again.
  held=""; dev=""
  trap "umount \"$r/mnt\" 2>/dev/null; losetup -d \$dev \$held 2>/dev/null" EXIT
  dev=$(losetup --find --show "$r/fs.img") || exit 77
  while [ "$dev" = "$before" ]; do
    held="$held $dev"
    dev=$(losetup --find --show "$r/fs.img") || exit 77
  done
  mount "$dev" "$r/mnt" || exit 77
  stat -c %d "$r/mnt" > "$r/device-after"
  for stop in "$@"; do
    "$probe" recover "$r/mnt/app-$stop" zovrin > "$r/report-$stop"
    cp -a "$r/mnt/app-$stop" "$r/after/app-$stop"
  done
' sh "$r" "$probe" "$archive" "$@"
)";
  std::vector<std::string> args = {"/bin/sh", "-c", script, "sh", root_.string(), INSTALL_PROBE, archive()};
  for (int stop : stops) args.push_back(std::to_string(stop));
  Ran ran = run(args);
  if (WIFEXITED(ran.status) && WEXITSTATUS(ran.status) == 77) GTEST_SKIP() << "cannot mount a loop device here";
  ASSERT_TRUE(exited_zero(ran)) << ran.output;
  ASSERT_NE(updfix::read_file(root_ / "device-before"), updfix::read_file(root_ / "device-after"))
      << "the remount kept its device number";
  for (int stop : stops) {
    const fs::path app = root_ / ("after/app-" + std::to_string(stop));
    // Killed before the commit with every entry in place, the old program
    // is put back too.
    EXPECT_EQ(updfix::read_file(root_ / ("report-" + std::to_string(stop))),
              stop == commit_step ? "restored zovrin\n" : "")
        << "step " << stop;
    EXPECT_EQ(updfix::snapshot(app), stop <= commit_step ? old_ : new_) << "step " << stop;
  }
}

// A copy of a half-installed folder (a backup put back) has new files
// everywhere: recovery cannot tell the copies apart, so it keeps the work
// folder with the old copies, marked as kept, and says so, at every start.
TEST_F(Recovery, CopiesThatCannotBeToldApartAreKeptAndReported) {
  const fs::path app = fresh_app(root_ / "app");
  ASSERT_TRUE(killed(install(app, 6)));
  ASSERT_EQ(run({"/bin/cp", "-a", app.string(), (root_ / "copy").string()}).status, 0);
  const fs::path copy = root_ / "copy";
  const Tree before = updfix::snapshot(copy);
  const auto folders = work_folders(copy);
  ASSERT_EQ(folders.size(), 1u);
  for (int start = 0; start < 2; ++start) {
    Ran ran = recover(copy);
    EXPECT_THAT(ran.output, HasSubstr("cannot tell whether it is the old or the new version")) << start;
    EXPECT_THAT(ran.output, HasSubstr("its files are kept in " + (copy / folders[0]).string())) << start;
    // Nothing moved, nothing deleted; only the mark was added.
    Tree seen = updfix::snapshot(copy);
    EXPECT_EQ(seen.erase(folders[0] + "/kept"), 1u) << start;
    EXPECT_EQ(seen, before) << start;
  }
}

// A work folder kept because its copies cannot be told apart (a half
// installed folder copied to another disk with `cp -a`) meets a later
// install whose files take the inode numbers its journal holds: on ext4 the
// lowest free number is handed out next, so the test leaves that number the
// lowest free one just before the later install extracts the entry (and,
// for an entry with an old copy, puts the kept old copy at the journal's
// other number). No start may take the later install's file for a copy of
// the kept folder's: the install stays whole and the folder stays as it
// is. Either a start judges the folder before the later install, or the
// later install comes first (its install process did not start the app).
TEST_F(Recovery, AKeptFolderNeverMovesTheFilesOfALaterInstall) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
  const fs::path old_version = root_ / "k-old", second = root_ / "k-v2", third = root_ / "k-v3";
  for (const auto& dir : {old_version, second, third}) fs::create_directories(dir);
  updfix::write_program(old_version / "zovrin", "v1 program");
  updfix::write_file(old_version / "data", "v1 data");
  for (const auto& [dir, v] : {std::pair{second, "v2"}, std::pair{third, "v3"}}) {
    updfix::write_program(dir / "zovrin", std::string(v) + " program");
    updfix::write_file(dir / "data", std::string(v) + " data");
    updfix::write_file(dir / "plugin", std::string(v) + " plugin");
  }
  updfix::make_archive((root_ / "v2.tar.gz").string(), second.string());
  // The entry that meets the journal's number is extracted first.
  for (const std::string first : {"plugin", "data"}) {
    const std::string rest = first == "plugin" ? "./data" : "./plugin";
    updfix::sh("tar -C " + updfix::quote(third.string()) + " -czf " +
               updfix::quote((root_ / ("v3-" + first + ".tar.gz")).string()) + " ./" + first + " " + rest +
               " ./zovrin");
  }
  const Tree v3 = updfix::snapshot(third);

  struct Case {
    std::string entry;  // "plugin" is new in v2, "data" replaces an old copy
    bool start_before;  // a start judges the copied folder before the later install
  };
  const std::vector<Case> cases = {{"plugin", true}, {"data", true}, {"plugin", false}, {"data", false}};
  const std::string script = R"sh(
set -u
r="$1"; probe="$2"; shift 2
exec unshare -m --propagation private sh -c '
set -u
r="$1"; probe="$2"; shift 2
# Leaves inode number $2 the lowest free one on the file system of folder
# $1 (the lowest free number is handed out first): fails when it is taken.
fill_to() {
  n=0
  while :; do
    n=$((n + 1)); : > "$1/fill-$n"; i=$(stat -c %i "$1/fill-$n")
    if [ "$i" -eq "$2" ]; then rm "$1/fill-$n"; return 0; fi
    if [ "$i" -gt "$2" ]; then return 1; fi
  done
}
for c in "$@"; do
  entry=${c%-*}; before=${c##*-}; w="$r/$c"
  mkdir -p "$w/S" "$w/D"
  for disk in s d; do
    truncate -s 64M "$w/$disk.img" && mkfs.ext4 -q -F -b 4096 "$w/$disk.img" >/dev/null 2>&1 || exit 77
  done
  mount -o loop "$w/s.img" "$w/S" 2>/dev/null || exit 77
  mount -o loop "$w/d.img" "$w/D" 2>/dev/null || exit 77
  for i in 1 2 3 4 5 6 7 8 9 10; do echo "$i" > "$w/S/other-$i"; done
  echo 1 > "$w/D/other"
  cp -a "$r/k-old" "$w/S/app"
  # Killed before its commit, with every entry in place.
  "$probe" kill "$r/v2.tar.gz" "$w/S/app" zovrin 5
  stat -c %i "$w/S/app/$entry" > "$w/new-number"
  stat -c %i "$w/S/app"/.zovrin-update-*/staged/data > "$w/old-number"
  cp -a "$w/S/app" "$w/D/app"
  umount "$w/S"
  kept=$(echo "$w/D/app"/.zovrin-update-*)
  if [ "$before" = 1 ]; then "$probe" recover "$w/D/app" zovrin > "$w/report-first"; fi
  if [ "$entry" = data ]; then
    mv "$kept/staged/data" "$w/D/held"
    fill_to "$w/D" "$(cat "$w/old-number")" || exit 3
    cp -a "$w/D/held" "$kept/staged/data"
    rm "$w/D/held"
    stat -c %i "$kept/staged/data" > "$w/kept-old-number"
  fi
  "$probe" pause "$r/v3-$entry.tar.gz" "$w/D/app" zovrin 0 "$w/install" &
  pid=$!
  while ! grep -qs paused "$w/install" && kill -0 "$pid" 2>/dev/null; do sleep 0.01; done
  fill_to "$w/D" "$(cat "$w/new-number")"; filled=$?
  touch "$w/install.go"
  wait "$pid"
  [ "$filled" = 0 ] || exit 3
  stat -c %i "$w/D/app/$entry" > "$w/later-number"
  cp -a "$w/D/app" "$w/installed"
  "$probe" recover "$w/D/app" zovrin > "$w/report-next"
  "$probe" recover "$w/D/app" zovrin > "$w/report-last"
  cp -a "$w/D/app" "$w/after"
  umount "$w/D"
done
' sh "$r" "$probe" "$@"
)sh";
  std::vector<std::string> args = {"/bin/sh", "-c", script, "sh", root_.string(), INSTALL_PROBE};
  for (const auto& c : cases) args.push_back(c.entry + "-" + (c.start_before ? "1" : "0"));
  Ran ran = run(args);
  if (WIFEXITED(ran.status) && WEXITSTATUS(ran.status) == 77) GTEST_SKIP() << "cannot mount a loop device here";
  ASSERT_TRUE(exited_zero(ran)) << "the journal's numbers could not be handed out again\n" << ran.output;
  for (const auto& c : cases) {
    const fs::path w = root_ / (c.entry + "-" + (c.start_before ? "1" : "0"));
    const std::string name = w.filename().string();
    // The later install went in whole, its entry at the journal's number.
    ASSERT_EQ(updfix::read_file(w / "install"), "paused\ninstalled\n") << name;
    ASSERT_EQ(updfix::read_file(w / "later-number"), updfix::read_file(w / "new-number")) << name;
    if (c.entry == "data") {
      ASSERT_EQ(updfix::read_file(w / "kept-old-number"), updfix::read_file(w / "old-number")) << name;
    }
    const Tree installed = updfix::snapshot(w / "installed");
    ASSERT_EQ(without_work_folders(installed), v3) << name;
    const auto kept = work_folders(w / "installed");
    ASSERT_EQ(kept.size(), 1u) << name;

    // The first start that judges the folder keeps it and says why; every
    // later one only reports it.
    const std::string judged = updfix::read_file(w / (c.start_before ? "report-first" : "report-next"));
    EXPECT_THAT(judged, HasSubstr("cannot tell whether it is the old or the new version")) << name;
    for (const std::string report : {"report-next", "report-last"}) {
      const std::string text = updfix::read_file(w / report);
      EXPECT_THAT(text, HasSubstr("its files are kept in " + (w / "D/app" / kept[0]).string())) << name << report;
      EXPECT_EQ(count(text, "kept in"), 1u) << name << report;
    }
    Tree after = updfix::snapshot(w / "after");
    EXPECT_EQ(without_work_folders(after), v3) << name;
    if (!c.start_before) {
      EXPECT_EQ(after.erase(kept[0] + "/kept"), 1u) << name;
    }
    EXPECT_EQ(after, installed) << name;  // nothing moved in or out of the kept folder
  }
}

// Earlier versions named the copies in their journal by inode numbers
// alone, which cannot prove which file is which. A folder such a version
// left half installed (`data` exchanged, `t1` added) is kept and reported,
// never acted on, though its numbers match the files in place.
TEST_F(Recovery, AJournalThatNamesCopiesByNumbersAloneIsKept) {
  const auto hex = [](const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      out += digits[c >> 4];
      out += digits[c & 15];
    }
    return out;
  };
  const auto number = [](const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? std::to_string(st.st_ino) : std::string("none");
  };
  for (const std::string version : {"1", "2"}) {
    const fs::path app = fresh_app(root_ / ("app-" + version)), work = app / ".zovrin-update-AAAAAA";
    fs::create_directories(work / "staged");
    fs::rename(app / "data", work / "staged/data");
    updfix::write_file(app / "data", "new data");
    updfix::write_file(app / "t1", "new t");
    std::string journal = "zovrin-install " + version + "\n";
    if (version == "1") {
      struct stat st {};
      ASSERT_EQ(::lstat(app.c_str(), &st), 0);
      const std::string device = std::to_string(st.st_dev);
      journal += hex("data") + " " + device + " " + number(app / "data") + " 1\n";
      journal += hex("t1") + " " + device + " " + number(app / "t1") + " 0\n";
    } else {
      journal += hex("data") + " " + number(app / "data") + " " + number(work / "staged/data") + " 1\n";
      journal += hex("t1") + " " + number(app / "t1") + " 0 0\n";
    }
    updfix::write_file(work / "journal", journal);
    const Tree before = updfix::snapshot(app);
    for (int start = 0; start < 2; ++start) {
      Ran ran = recover(app);
      EXPECT_THAT(ran.output, HasSubstr((app / "data").string() + ": cannot tell")) << version;
      EXPECT_THAT(ran.output, HasSubstr((app / "t1").string() + ": cannot tell")) << version;
      EXPECT_THAT(ran.output, HasSubstr("its files are kept in " + work.string())) << version;
      Tree seen = updfix::snapshot(app);
      EXPECT_EQ(seen.erase(".zovrin-update-AAAAAA/kept"), 1u) << version;
      EXPECT_EQ(seen, before) << version << " start " << start;
    }
  }
}

// As a user who is not root: the old `share` holds a read-only folder of
// the user's own and a folder of another user (root) that the user cannot
// empty. The commit stands: no start puts an old copy back, each start
// removes what it can and reports what stays, once.
TEST_F(Recovery, ACleanUpThatCannotRemoveTheOldCopiesNeverUndoesTheCommit) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  const fs::path app = fresh_app(root_ / "app");
  fs::create_directories(app / "share/mine");
  updfix::write_file(app / "share/mine/m", "old m");
  fs::permissions(app / "share/mine", fs::perms::owner_read | fs::perms::owner_exec);
  fs::create_directories(app / "share/root");
  updfix::write_file(app / "share/root/r", "old r");
  ASSERT_EQ(run({"/bin/chown", "-R", std::to_string(nobody) + ":" + std::to_string(nobody), app.string()}).status, 0);
  ASSERT_EQ(run({"/bin/chown", "-R", "0:0", (app / "share/root").string()}).status, 0);

  Ran installed = install(app, 1000, nobody);
  ASSERT_TRUE(exited_zero(installed)) << installed.output;
  ASSERT_EQ(without_work_folders(updfix::snapshot(app)), new_);
  const auto left = work_folders(app);
  ASSERT_EQ(left.size(), 1u);
  for (int start = 0; start < 2; ++start) {
    Ran ran = recover(app, nobody);
    ASSERT_TRUE(exited_zero(ran)) << ran.output;
    EXPECT_EQ(count(ran.output, left[0]), 1u) << ran.output;
    EXPECT_THAT(ran.output, HasSubstr("could not be removed")) << ran.output;
    EXPECT_THAT(ran.output, Not(HasSubstr("undone")));
    EXPECT_EQ(without_work_folders(updfix::snapshot(app)), new_) << "start " << start;
    // What the user may remove has gone: the archive, the old program, the
    // user's own read-only folder.
    Tree rest;
    for (const auto& [path, what] : updfix::snapshot(app / left[0])) rest[path] = what;
    EXPECT_EQ(rest, (Tree{{"staged", "folder"},
                          {"staged/share", "folder"},
                          {"staged/share/root", "folder"},
                          {"staged/share/root/r", "file old r"}}));
  }
  // Once the other user's folder can go, the next start removes the rest
  // and says nothing.
  ASSERT_EQ(run({"/bin/chown", "-R", std::to_string(nobody), (app / left[0]).string()}).status, 0);
  Ran last = recover(app, nobody);
  EXPECT_EQ(last.output, "");
  EXPECT_TRUE(work_folders(app).empty());
  EXPECT_EQ(updfix::snapshot(app), new_);
}

// Killed during the clean-up after the commit, with the clean-up having
// removed any part of the work folder first (directory order is the file
// system's): the next start finishes it and never undoes the install.
TEST_F(Recovery, AKillDuringTheCleanUpNeverUndoesTheCommit) {
  for (const std::string gone : {"", "committed", "archive", "staged"}) {
    const fs::path app = fresh_app(root_ / ("app-" + (gone.empty() ? "none" : gone)));
    ASSERT_TRUE(killed(install(app, commit_step + 1))) << gone;
    const auto left = work_folders(app);
    ASSERT_EQ(left.size(), 1u);
    if (!gone.empty()) fs::remove_all(app / left[0] / gone);
    Ran ran = recover(app);
    EXPECT_EQ(ran.output, "") << gone;
    EXPECT_EQ(updfix::snapshot(app), new_) << gone;
  }
}

// Top-level entries named like the updater's work folders would be taken
// for one and removed by the next start: such an archive is refused.
TEST_F(Recovery, ArchiveEntriesNamedLikeTheWorkFoldersAreRefused) {
  for (const std::string name : {".zovrin-update-AAAAAA", ".zovrin-update-x"}) {
    fs::create_directories(root_ / "new" / name);
    updfix::write_file(root_ / "new" / name / "x", "payload");
    updfix::make_archive(archive(), (root_ / "new").string());
    fs::remove_all(root_ / "new" / name);
    const fs::path app = fresh_app(root_ / ("app" + name));
    const std::string report = (root_ / ("report" + name)).string();
    Ran ran = run({INSTALL_PROBE, "pause", archive(), app.string(), "zovrin", "-1", report});
    EXPECT_EQ(WEXITSTATUS(ran.status), 1) << name;
    EXPECT_THAT(updfix::read_file(report), HasSubstr("named like the updater's own files: " + name)) << name;
    EXPECT_EQ(updfix::snapshot(app), old_) << name;
  }
}

// Two processes install two archives into one folder: the second meets
// the first's lock and fails clearly; the folder holds one whole version.
TEST_F(Recovery, TwoProcessesNeverMixTheirUpdates) {
  // The same entries as the update, each with other content.
  fs::create_directories(root_ / "other/share");
  updfix::write_program(root_ / "other/zovrin", "other program");
  updfix::write_file(root_ / "other/data", "other data");
  updfix::write_file(root_ / "other/share/h", "other h");
  for (int i = 1; i <= 4; ++i) updfix::write_file(root_ / ("other/t" + std::to_string(i)), "other t");
  const std::string other = (root_ / "other.tar.gz").string();
  updfix::make_archive(other, (root_ / "other").string());
  Tree other_new = old_;
  other_new.erase("share/f");
  for (const auto& [path, what] : updfix::snapshot(root_ / "other")) other_new[path] = what;

  // The first stops half way; the second runs whole meanwhile.
  const fs::path app = fresh_app(root_ / "app");
  const std::string first = (root_ / "first").string(), second = (root_ / "second").string();
  pid_t pid = fork();
  if (pid == 0) {
    execl(INSTALL_PROBE, INSTALL_PROBE, "pause", archive().c_str(), app.c_str(), "zovrin", "4", first.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 3000 && updfix::read_file(first) != "paused\n"; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(updfix::read_file(first), "paused\n");
  Ran ran = run({INSTALL_PROBE, "pause", other, app.string(), "zovrin", "-1", second});
  EXPECT_EQ(WEXITSTATUS(ran.status), 1);
  EXPECT_THAT(updfix::read_file(second), HasSubstr("another update is being installed in " + app.string()));
  updfix::write_file(first + ".go", "");
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(updfix::snapshot(app), new_);

  // Started together, again and again: one whole archive each time.
  for (int round = 0; round < 20; ++round) {
    const fs::path raced = fresh_app(root_ / ("raced-" + std::to_string(round)));
    std::thread a([&] { install(raced, 1000); });
    Ran b = run({INSTALL_PROBE, "kill", other, raced.string(), "zovrin", "1000"});
    a.join();
    const Tree seen = updfix::snapshot(raced);
    EXPECT_TRUE(seen == new_ || seen == other_new) << "round " << round;
  }
}

// Killed after the new program was put in place and before the commit:
// the next start runs the new program, whose recovery puts the old files
// and the old program back. The old program then takes over, with the
// launch's arguments; the new one runs nothing over the old files.
TEST_F(Recovery, TheNewProgramHandsOverToTheRestoredOneWhenItsInstallIsUndone) {
  const fs::path app = root_ / "real", src = root_ / "real-src";
  fs::create_directories(app);
  fs::create_directories(src);
  fs::copy_file(UPDATE_PROBE_OLD, app / "zovrin");
  updfix::write_file(app / "data", "old data");
  fs::copy_file(UPDATE_PROBE_NEW, src / "zovrin");
  updfix::write_file(src / "data", "new data");
  const std::string real = (root_ / "real.tar.gz").string();
  updfix::make_archive(real, src.string());
  // Two entries: steps 2 and 3 put them in place (the program last), 4 commits.
  Ran cut = run({INSTALL_PROBE, "kill", real, app.string(), "zovrin", "4"});
  ASSERT_TRUE(killed(cut));
  ASSERT_EQ(updfix::read_file(app / "zovrin"), updfix::read_file(UPDATE_PROBE_NEW));

  const std::string out = (root_ / "started").string();
  pid_t pid = fork();
  if (pid == 0) {
    setenv("ZOVRIN_PROBE_REPORT", out.c_str(), 1);
    setenv("ZOVRIN_PROBE_ENDPOINT", "https://127.0.0.1:9/latest.json", 1);
    execl((app / "zovrin").c_str(), (app / "zovrin").c_str(), "zovrin://open/kept", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string reported;
  for (int i = 0; i < 3000 && reported.find("version") == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
    reported = updfix::read_file(out);
  }
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) != pid) {
    kill(pid, SIGKILL);  // the new program ran on
    waitpid(pid, &status, 0);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_THAT(reported, HasSubstr(" version "));
  const pid_t restored = std::stoi(reported);
  const std::string arguments = updfix::read_file("/proc/" + std::to_string(restored) + "/cmdline");
  kill(restored, SIGTERM);
  for (int i = 0; i < 1000 && kill(restored, 0) == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_NE(restored, pid);
  EXPECT_THAT(reported, Not(HasSubstr("1.2.24")));
  EXPECT_EQ(arguments, (app / "zovrin").string() + std::string(1, '\0') + "zovrin://open/kept" + std::string(1, '\0'));
  EXPECT_EQ(updfix::read_file(app / "data"), "old data");
  EXPECT_EQ(updfix::read_file(app / "zovrin"), updfix::read_file(UPDATE_PROBE_OLD));
  EXPECT_TRUE(work_folders(app).empty());
}

}  // namespace
