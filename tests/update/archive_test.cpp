// Safe extraction of update archives.
#include "shell/update/archive.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "fixture.hpp"

namespace {

namespace fs = std::filesystem;
using shell::update::extract_safely;
using ::testing::HasSubstr;

// Writes gzip'd tars named after each case with Python's tarfile, which
// writes any member it is given.
const char* make_archives = R"PY(
import gzip, io, sys, tarfile
out = sys.argv[1]
def member(name, kind="file", target="", data=b"x", mode=0o644):
    info = tarfile.TarInfo(name)
    info.mode = mode
    if kind == "file":
        info.size = len(data); return info, io.BytesIO(data)
    if kind == "dir": info.type = tarfile.DIRTYPE
    if kind == "sym": info.type = tarfile.SYMTYPE; info.linkname = target
    if kind == "hard": info.type = tarfile.LNKTYPE; info.linkname = target
    if kind == "fifo": info.type = tarfile.FIFOTYPE
    if kind == "chr": info.type = tarfile.CHRTYPE
    return info, None
# A GNU sparse file (pax 0.1): `size` is its apparent size, `blocks` the
# (offset, data) runs stored in the archive.
def sparse(name, size, blocks):
    info, _ = member(name)
    data = b"".join(d for _, d in blocks)
    info.size = len(data)
    info.pax_headers = {"GNU.sparse.size": str(size), "GNU.sparse.numblocks": str(len(blocks)),
                        "GNU.sparse.map": ",".join(f"{o},{len(d)}" for o, d in blocks)}
    return info, io.BytesIO(data)
esc = "../../../up/up/up/up/../../../.."  # from a/b/c, through `up -> .` to /
cases = {
  "good": [member("zovrin", data=b"new"), member("lib", "dir"), member("lib/a.so", data=b"so"),
           member("lib/current", "sym", "a.so"), member("./share/x", data=b"x"), member("up", "sym", "lib/../lib/a.so")],
  "absolute": [member("zovrin"), member("/tmp/evil")],
  "dotdot": [member("zovrin"), member("lib/../../evil")],
  "dotdot_only": [member("..")],
  "link_out_absolute": [member("zovrin"), member("l", "sym", "/etc/passwd")],
  "link_out_relative": [member("zovrin"), member("lib", "dir"), member("lib/l", "sym", "../../x")],
  "through_link": [member("zovrin"), member("lib", "dir"), member("l", "sym", "lib"), member("l/x")],
  "link_over_folder": [member("zovrin"), member("l/x"), member("l", "sym", "lib")],
  "through_file": [member("zovrin"), member("zovrin/x")],
  "too_long": [member("zovrin"), member("/".join(["d" * 200] * 25) + "/f")],
  "hard_link": [member("zovrin"), member("h", "hard", "zovrin")],
  "fifo": [member("zovrin"), member("p", "fifo")],
  "device": [member("zovrin"), member("d", "chr")],
  "twice": [member("zovrin"), member("./zovrin")],
  "empty": [],
  "root_only": [member(".", "dir")],
  "root_file": [member("."), member("zovrin")],
  "root_link": [member(".", "sym", "lib"), member("zovrin")],
  "chain_out": [member("zovrin"), member("up", "sym", "."), member("a", "dir"), member("a/b", "dir"),
                member("a/b/c", "dir"), member("a/b/c/esc", "sym", esc)],
  "chain_out_reversed": [member("zovrin"), member("a/b/c/esc", "sym", esc), member("up", "sym", ".")],
  "through_folder_link": [member("zovrin"), member("a/p", "sym", ".."), member("x", "sym", "a/p/../escape")],
  "through_unknown": [member("zovrin"), member("x", "sym", "nothere/../zovrin")],
  "link_through_file": [member("zovrin"), member("x", "sym", "zovrin/../zovrin")],
  "root_entries": [member(".", "dir"), member("./zovrin", data=b"new"), member("./lib", "dir"),
                   member("./lib/a.so", data=b"so"), member("./lib/current", "sym", "a.so")],
  "links_inside": [member("zovrin", data=b"new"), member("a/b/c/f", data=b"deep"),
                   member("a/b/c/top", "sym", "../../../zovrin"),
                   member("a/b/c/round", "sym", "../../../a/b/../b/c/../../b/c/f"),
                   member("a/b/c/root", "sym", "../../.."), member("cur", "sym", "a/b/c/round"),
                   member("ahead", "sym", "z/y"), member("self", "sym", "."),
                   member("dangling", "sym", "a/missing"), member("z/y", data=b"later")],
  "big": [member("zovrin"), member("lib/blob", data=bytes(4 << 20))],
  "two_halves": [member("zovrin", data=bytes(1 << 19)), member("b", data=bytes(1 << 19))],
  "two_larger_halves": [member("zovrin", data=bytes(600 << 10)), member("b", data=bytes(600 << 10))],
  "five": [member(n) for n in ("zovrin", "b", "c", "d", "e")],
  "sparse_past_size": [member("zovrin"), sparse("f", 10, [(0, b"a"), (100_000_000, b"b")])],
  "sparse_huge": [member("zovrin"), sparse("f", 5 << 30, [(0, b"a")])],
  "modes": [member("zovrin", mode=0o777), member("plain", mode=0o666), member("suid", mode=0o4755),
            member("sgid", mode=0o2775), member("private", mode=0o600), member("open", "dir", mode=0o1777),
            member("locked", "dir", mode=0o555), member("locked/f", mode=0o644), member("implicit/f")],
}
for name, members in cases.items():
    with tarfile.open(f"{out}/{name}.tar.gz", "w:gz", format=tarfile.PAX_FORMAT) as tar:
        for info, data in members: tar.addfile(info, data)
# A header that declares 5 GiB, cut off right after it: judged on the header
# alone, or the truncation shows.
head, data = member("zovrin")
big = tarfile.TarInfo("big")
big.size = 5 << 30
with gzip.open(f"{out}/declared_huge.tar.gz", "wb") as f:
    f.write(head.tobuf() + data.read().ljust(512, b"\0") + big.tobuf())
)PY";

// Where a link leads as `readlink -f` has it, dangling or not.
fs::path resolved(const fs::path& link) { return fs::weakly_canonical(link.parent_path() / fs::read_symlink(link)); }

// True when path begins with every component of the folder's canonical form. Whole components are
// compared, so "into-a2" is not inside "into-a", and a path shorter than the folder is never
// inside. The path is used as given, so callers pass an already resolved path.
bool inside(const fs::path& path, const fs::path& folder) {
  auto root = fs::canonical(folder);
  auto [end, _] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return end == root.end();
}

// Keeps the permission bits together with setuid, setgid and sticky, so any special bit left by
// extraction would show in the comparison. fs::status follows links.
unsigned mode_of(const fs::path& path) { return static_cast<unsigned>(fs::status(path).permissions()) & 07777U; }

class Archives : public ::testing::Test {
 protected:
  // The archives are made once; each test gets its own copies.
  static void SetUpTestSuite() {
    // The archives are generated by running the embedded script with python3, once for the whole
    // suite.
    made_ = updfix::temp_dir();
    updfix::write_file(made_ + "/make.py", make_archives);
    updfix::sh("python3 " + updfix::quote(made_ + "/make.py") + " " + updfix::quote(made_));
  }
  static void TearDownTestSuite() { fs::remove_all(made_); }
  // Each test works on its own copy of every archive, so nothing one test extracts or changes
  // reaches another.
  void SetUp() override {
    dir_ = updfix::temp_dir();
    fs::copy(made_, dir_, fs::copy_options::recursive);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Extracts the case `name` into a fresh folder of its own.
  shell::Result<void> extract(const std::string& name, const shell::update::ExtractLimits& limits = {}) {
    // The counter keeps each folder new even when one test extracts the same case twice, as "five"
    // is.
    into_ = dir_ + "/into-" + name + "-" + std::to_string(++count_);
    fs::create_directory(into_);
    // into_ keeps pointing at the folder of the latest extraction; links() and the checks after
    // each call read it.
    return extract_safely(dir_ + "/" + name + ".tar.gz", into_, limits);
  }

  // Each link under `into_` with where it resolves to, outside or not.
  std::vector<std::pair<fs::path, fs::path>> links() const {
    std::vector<std::pair<fs::path, fs::path>> out;
    // The iterator does not follow linked folders by default. Links such as "self" pointing to "."
    // are therefore listed once and never walked into.
    for (const auto& e : fs::recursive_directory_iterator(into_))
      if (e.is_symlink()) out.emplace_back(e.path(), resolved(e.path()));
    return out;
  }

  static inline std::string made_;
  std::string dir_;
  fs::path into_;
  int count_ = 0;
};

TEST_F(Archives, ExtractsFilesFoldersAndInsideLinks) {
  fs::path into = dir_ + "/staged";
  fs::create_directory(into);
  // Extracts into a folder of its own rather than through extract(), so into_ is not used here.
  auto r = extract_safely(dir_ + "/good.tar.gz", into);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(updfix::read_file(into / "zovrin"), "new");
  // Reading lib/current goes through the link to a.so. The "./share/x" entry must land at share/x.
  EXPECT_EQ(updfix::read_file(into / "lib/current"), "so");
  EXPECT_EQ(updfix::read_file(into / "share/x"), "x");
  EXPECT_EQ(fs::read_symlink(into / "lib/current"), "a.so");
}

TEST_F(Archives, RefusesEveryUnsafeEntryAndWritesNothingOutside) {
  // Each archive is paired with a part of the error it must give; HasSubstr allows more text
  // around it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"absolute", "unsafe path: /tmp/evil"},
      {"dotdot", "unsafe path: lib/../../evil"},
      {"dotdot_only", "unsafe path"},
      {"link_out_absolute", "link leading out: l"},
      {"link_out_relative", "link leading out: lib/l"},
      {"through_link", "path through a link: l/x"},
      {"link_over_folder", "path through a link: l/x"},
      {"through_file", "path through a file: zovrin/x"},
      {"too_long", "path too long: ddd"},
      {"hard_link", "hard link: h"},
      {"fifo", "not a file, folder or link: p"},
      {"device", "not a file, folder or link: d"},
      {"twice", "names a path twice: ./zovrin"},
      {"empty", "empty"},
      {"root_only", "empty"},
      {"root_file", "root entry that is not a folder: ."},
      {"root_link", "root entry that is not a folder: ."},
      // Links judged by what the archive makes of their targets, links
      // further on included, not by the target's text alone.
      {"chain_out", "link leading out: a/b/c/esc"},
      {"chain_out_reversed", "link leading out: a/b/c/esc"},
      {"through_folder_link", "link leading out: x"},
      {"through_unknown", "link leading out: x"},
      {"link_through_file", "link leading out: x"},
  };
  for (const auto& [name, error] : cases) {
    auto r = extract(name);
    EXPECT_FALSE(r) << name;
    if (!r) {
      EXPECT_THAT(r.error(), HasSubstr(error)) << name;
    }
    // Even a refused extraction may have left entries behind. Every link among them must still
    // resolve inside the folder.
    for (const auto& [link, to] : links()) EXPECT_TRUE(inside(to, into_)) << name << ": " << link << " -> " << to;
  }
  // These are the files the hostile entries aim at. For example, lib/../../evil from into-dotdot-N
  // ends at dir_/evil, and lib/l -> ../../x resolves to dir_/x.
  EXPECT_FALSE(fs::exists("/tmp/evil"));
  EXPECT_FALSE(fs::exists(dir_ + "/evil"));
  EXPECT_FALSE(fs::exists(dir_ + "/x"));
}

TEST_F(Archives, LinksResolveWhereTheArchiveSays) {
  auto r = extract("links_inside");
  ASSERT_TRUE(r) << r.error();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a/b/c/top", "zovrin"},   {"a/b/c/round", "a/b/c/f"}, {"a/b/c/root", ""},
      {"cur", "a/b/c/f"},        {"ahead", "z/y"},           {"self", ""},
      {"dangling", "a/missing"},
  };
  // Expected targets are relative to the canonical folder, and an empty one means the folder
  // itself. For example, a/b/c/root -> ../../.. climbs three levels from a/b/c back to the root.
  auto root = fs::canonical(into_);
  for (const auto& [link, to] : cases) {
    ASSERT_TRUE(fs::is_symlink(into_ / link)) << link;
    EXPECT_EQ(resolved(into_ / link), to.empty() ? root : root / to) << link;
  }
  // Reading cur passes two links, cur -> a/b/c/round -> a/b/c/f, and reaches the file's text.
  EXPECT_EQ(updfix::read_file(into_ / "cur"), "deep");
  // "ahead" was made before z/y existed in the archive, yet it must read the file written later.
  EXPECT_EQ(updfix::read_file(into_ / "ahead"), "later");
}

TEST_F(Archives, RootEntriesNameTheFolderItself) {
  auto r = extract("root_entries");
  ASSERT_TRUE(r) << r.error();
  // Entries spelled "." and "./name" must map onto the target folder and its direct children.
  EXPECT_EQ(updfix::read_file(into_ / "zovrin"), "new");
  EXPECT_EQ(updfix::read_file(into_ / "lib/current"), "so");
}

// The release command of the README, run by GNU tar: `./` comes first, and
// a sparse file counts at its full size.
TEST_F(Archives, TakesWhatTheReleaseCommandPacks) {
  fs::path dist = dir_ + "/dist";
  fs::create_directories(dist / "lib");
  updfix::write_file(dist / "zovrin", "new");
  fs::permissions(dist / "zovrin", fs::perms(0755));
  updfix::write_file(dist / "lib/a.so", "so");
  fs::create_symlink("a.so", dist / "lib/current");
  // Makes a 64 MiB file that is all hole, which tar --sparse stores with almost no data.
  updfix::sh("truncate -s 64M " + updfix::quote(dist / "lib/hole"));
  std::string out = dir_ + "/release.tar.gz";
  updfix::sh("tar --sparse -C " + updfix::quote(dist) + " -czf " + updfix::quote(out) + " .");
  // GNU tar lists "./" first for this command, so the extractor must accept a root folder entry at
  // the start.
  ASSERT_EQ(updfix::sh("tar -tzf " + updfix::quote(out) + " | head -n 1"), "./");

  fs::path into = dir_ + "/staged";
  fs::create_directory(into);
  auto r = extract_safely(out, into);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(updfix::read_file(into / "zovrin"), "new");
  EXPECT_EQ(mode_of(into / "zovrin"), 0755U);
  EXPECT_EQ(updfix::read_file(into / "lib/current"), "so");
  // The hole file must come back at its full apparent size.
  EXPECT_EQ(fs::file_size(into / "lib/hole"), 64U << 20);

  fs::path capped = dir_ + "/capped";
  fs::create_directory(capped);
  // With a 1 MiB limit the same archive is refused, because the sparse file counts at its 64 MiB
  // apparent size rather than its stored bytes.
  r = extract_safely(out, capped, {.max_bytes = 1 << 20});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), HasSubstr("more than 1048576 bytes"));
}

TEST_F(Archives, KeepsToTheLimits) {
  using shell::update::ExtractLimits;
  struct Case {
    std::string archive;
    ExtractLimits limits;
    // An empty error means the archive must be accepted under those limits.
    std::string error;  // empty: accepted
  };
  // The byte limit is on the total. Two halves of 512 KiB make exactly 1 MiB and pass, while two
  // of 600 KiB make 1200 KiB and fail, though each file alone is under the limit. The default
  // limit is 4 GiB, which declared_huge's 5 GiB header and sparse_huge's 5 GiB apparent size both
  // exceed. Five entries fail at max_entries 4 and pass at 5.
  const std::vector<Case> cases = {
      {"big", {.max_bytes = 1 << 20}, "more than 1048576 bytes"},
      {"two_larger_halves", {.max_bytes = 1 << 20}, "more than 1048576 bytes"},
      {"two_halves", {.max_bytes = 1 << 20}, ""},
      {"declared_huge", {}, "more than 4294967296 bytes"},
      {"sparse_huge", {}, "more than 4294967296 bytes"},
      {"sparse_past_size", {}, "data past the end of a file: f"},
      {"five", {.max_entries = 4}, "more than 4 entries"},
      {"five", {.max_entries = 5}, ""},
  };
  for (const auto& c : cases) {
    auto r = extract(c.archive, c.limits);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.archive << ": " << r.error();
      continue;
    }
    EXPECT_FALSE(r) << c.archive;
    if (!r) {
      EXPECT_THAT(r.error(), HasSubstr(c.error)) << c.archive;
    }
    // Totals the regular file bytes left after a refusal. The big case holds a 1-byte file and a 4
    // MiB blob, 4194305 bytes in all, so the 4 MiB bound means both were never written complete.
    std::uintmax_t on_disk = 0;
    for (const auto& e : fs::recursive_directory_iterator(into_))
      if (e.is_regular_file()) on_disk += e.file_size();
    EXPECT_LE(on_disk, 4U << 20) << c.archive;
  }
}

TEST_F(Archives, NoGroupOrWorldWritesNorSpecialBits) {
  // With a zero mask, the modes of implied folders come from the extractor alone; the old mask is
  // restored right after.
  auto old_mask = ::umask(0);  // folders the archive implies must not take it
  auto r = extract("modes");
  ::umask(old_mask);
  ASSERT_TRUE(r) << r.error();
  // Group and world write are removed, as are setuid, setgid and sticky. A 0555 folder is raised
  // to 0755, and folders implied by a path get 0755.
  const std::vector<std::pair<std::string, unsigned>> cases = {
      {"zovrin", 0755},   {"plain", 0644},    {"suid", 0755},
      {"sgid", 0755},     {"private", 0600},  {"open", 0755},  // sticky and world write dropped
      {"locked", 0755},  // folders stay writable by their owner, so an old version can be removed
      {"locked/f", 0644}, {"implicit", 0755}, {"implicit/f", 0644},
  };
  for (const auto& [path, mode] : cases) EXPECT_EQ(mode_of(into_ / path), mode) << path;
}

TEST_F(Archives, NotAnArchiveIsRefused) {
  updfix::write_file(dir_ + "/junk.tar.gz", "this is not gzip");
  fs::create_directory(dir_ + "/j");
  // Only the refusal is checked, not its wording.
  EXPECT_FALSE(extract_safely(dir_ + "/junk.tar.gz", dir_ + "/j"));
}

}  // namespace
