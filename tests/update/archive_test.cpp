// Safe extraction of update archives and the renames that put them in place.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "fixture.hpp"
#include "shell/update/archive.hpp"
#include "shell/update/install.hpp"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using shell::update::extract_safely;
using shell::update::install_staged;

// Writes gzip'd tars named after each case with Python's tarfile, which
// writes any member it is given.
const char* make_archives = R"PY(
import io, sys, tarfile
out = sys.argv[1]
def member(name, kind="file", target="", data=b"x"):
    info = tarfile.TarInfo(name)
    if kind == "file":
        info.size = len(data); return info, io.BytesIO(data)
    if kind == "dir": info.type = tarfile.DIRTYPE
    if kind == "sym": info.type = tarfile.SYMTYPE; info.linkname = target
    if kind == "hard": info.type = tarfile.LNKTYPE; info.linkname = target
    if kind == "fifo": info.type = tarfile.FIFOTYPE
    if kind == "chr": info.type = tarfile.CHRTYPE
    return info, None
cases = {
  "good": [member("zovrin", data=b"new"), member("lib", "dir"), member("lib/a.so", data=b"so"),
           member("lib/current", "sym", "a.so"), member("./share/x", data=b"x"), member("up", "sym", "lib/../lib/a.so")],
  "absolute": [member("zovrin"), member("/tmp/evil")],
  "dotdot": [member("zovrin"), member("lib/../../evil")],
  "dotdot_only": [member("..")],
  "link_out_absolute": [member("zovrin"), member("l", "sym", "/etc/passwd")],
  "link_out_relative": [member("zovrin"), member("lib", "dir"), member("lib/l", "sym", "../../x")],
  "through_link": [member("zovrin"), member("lib", "dir"), member("l", "sym", "lib"), member("l/x")],
  "hard_link": [member("zovrin"), member("h", "hard", "zovrin")],
  "fifo": [member("zovrin"), member("p", "fifo")],
  "device": [member("zovrin"), member("d", "chr")],
  "twice": [member("zovrin"), member("./zovrin")],
  "empty": [],
}
for name, members in cases.items():
    with tarfile.open(f"{out}/{name}.tar.gz", "w:gz") as tar:
        for info, data in members: tar.addfile(info, data)
)PY";

class Archives : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = updfix::temp_dir();
    updfix::write_file(dir_ + "/make.py", make_archives);
    updfix::sh("python3 " + updfix::quote(dir_ + "/make.py") + " " + updfix::quote(dir_));
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

TEST_F(Archives, ExtractsFilesFoldersAndInsideLinks) {
  fs::path into = dir_ + "/staged";
  fs::create_directory(into);
  auto r = extract_safely(dir_ + "/good.tar.gz", into);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(updfix::read_file(into / "zovrin"), "new");
  EXPECT_EQ(updfix::read_file(into / "lib/current"), "so");
  EXPECT_EQ(updfix::read_file(into / "share/x"), "x");
  EXPECT_EQ(fs::read_symlink(into / "lib/current"), "a.so");
}

TEST_F(Archives, RefusesEveryUnsafeEntryAndWritesNothingOutside) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"absolute", "unsafe path: /tmp/evil"},
      {"dotdot", "unsafe path: lib/../../evil"},
      {"dotdot_only", "unsafe path"},
      {"link_out_absolute", "link leading out: l"},
      {"link_out_relative", "link leading out: lib/l"},
      {"through_link", "path through a link: l/x"},
      {"hard_link", "hard link: h"},
      {"fifo", "not a file, folder or link: p"},
      {"device", "not a file, folder or link: d"},
      {"twice", "names a path twice: ./zovrin"},
      {"empty", "empty"},
  };
  for (const auto& [name, error] : cases) {
    fs::path into = dir_ + "/into-" + name;
    fs::create_directory(into);
    auto r = extract_safely(dir_ + "/" + name + ".tar.gz", into);
    ASSERT_FALSE(r) << name;
    EXPECT_THAT(r.error(), HasSubstr(error)) << name;
  }
  EXPECT_FALSE(fs::exists("/tmp/evil"));
  EXPECT_FALSE(fs::exists(dir_ + "/evil"));
  EXPECT_FALSE(fs::exists(dir_ + "/x"));
}

TEST_F(Archives, NotAnArchiveIsRefused) {
  updfix::write_file(dir_ + "/junk.tar.gz", "this is not gzip");
  fs::create_directory(dir_ + "/j");
  EXPECT_FALSE(extract_safely(dir_ + "/junk.tar.gz", dir_ + "/j"));
}

TEST_F(Archives, InstallRenamesOverTheOldFilesAndKeepsOthers) {
  fs::path app = dir_ + "/app", staged = dir_ + "/staged";
  fs::create_directories(app / "lib");
  fs::create_directory(staged);
  updfix::write_file(app / "zovrin", "old");
  updfix::write_file(app / "lib/old.so", "old");
  updfix::write_file(app / "keep", "mine");
  ASSERT_TRUE(extract_safely(dir_ + "/good.tar.gz", staged));
  auto r = install_staged(staged, app, "zovrin");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(updfix::read_file(app / "zovrin"), "new");
  EXPECT_EQ(updfix::read_file(app / "lib/a.so"), "so");
  EXPECT_FALSE(fs::exists(app / "lib/old.so"));  // the folder was replaced whole
  EXPECT_EQ(updfix::read_file(app / "keep"), "mine");
  EXPECT_EQ(updfix::read_file(staged / "zovrin"), "old");  // the old one, swapped out
}

TEST_F(Archives, InstallMovesNothingWithoutTheExecutable) {
  fs::path app = dir_ + "/app", staged = dir_ + "/staged";
  fs::create_directories(app);
  fs::create_directories(staged / "lib");
  updfix::write_file(app / "zovrin", "old");
  updfix::write_file(staged / "other", "new");
  auto r = install_staged(staged, app, "zovrin");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), HasSubstr("does not contain zovrin"));
  EXPECT_FALSE(fs::exists(app / "other"));
  EXPECT_FALSE(fs::exists(app / "lib"));
}

}  // namespace
