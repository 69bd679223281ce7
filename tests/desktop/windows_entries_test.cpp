// Desktop entries without a display: which entry a window class and a
// user's name mean, folder precedence, refreshing, and how a program is
// started.
#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "windows_session.hpp"

namespace {

using shell::desktop::AppEntries;
using wtest::write_file;
namespace fs = std::filesystem;

using e2e::TempDir;

std::string entry(const std::string& name, const std::string& extra = {}) {
  return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=true\n" + extra;
}

// The id of what a lookup found ("" for nothing).
std::string id_of(const AppEntries::Entry* e) { return e ? e->id : ""; }
std::vector<std::string> ids_of(const std::vector<const AppEntries::Entry*>& v) {
  std::vector<std::string> ids;
  for (const auto* e : v) ids.push_back(e->id);
  return ids;
}

class EntriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path first = dir_.path() / "first", second = dir_.path() / "second";
    write_file(first / "alpha.desktop", entry("Alpha App", "StartupWMClass=AlphaWin\n"));
    write_file(first / "Beta.desktop", entry("Beta App"));
    write_file(first / "kde4" / "gamma.desktop", entry("Gamma App"));
    write_file(first / "shared.desktop", entry("First Shared"));
    write_file(second / "shared.desktop", entry("Second Shared"));
    write_file(first / "masked.desktop", entry("Masked", "Hidden=true\n"));
    write_file(second / "masked.desktop", entry("Masked"));
    // Same StartupWMClass apart from case; the hidden one comes first in its folder.
    write_file(first / "a-lower.desktop", entry("Lower Tool", "StartupWMClass=tool\nNoDisplay=true\n"));
    write_file(first / "b-upper.desktop", entry("Upper Tool", "StartupWMClass=Tool\n"));
    write_file(second / "c-shown.desktop", entry("Shown Tool", "StartupWMClass=tool\n"));
    // Names that differ only in case.
    write_file(first / "cap.desktop", entry("Editor"));
    write_file(first / "caps.desktop", entry("EDITOR"));
    write_file(first / "link.desktop", "[Desktop Entry]\nType=Link\nName=A Link\nURL=https://example.org/\n");
    // Programs of their own (GIO skips entries whose program is missing):
    // one shared by two entries, one in another case than asked.
    const fs::path bin = dir_.path() / "bin";
    fs::create_directories(bin);
    for (const char* program : {"office", "ShowPix"}) fs::create_symlink("/bin/true", bin / program);
    auto exec = [&](const char* program, const char* args) {
      return "[Desktop Entry]\nType=Application\nExec=" + (bin / program).string() + args + "\n";
    };
    write_file(first / "office-writer.desktop", exec("office", " --writer") + "Name=Office Writer\n");
    write_file(first / "office-calc.desktop", exec("office", " --calc") + "Name=Office Calc\n");
    write_file(first / "viewer.desktop", exec("ShowPix", "") + "Name=Picture Viewer\n");
    write_file(second / "showpix.desktop", entry("Show Pix Legacy"));  // its id is the other's program
    entries_ = std::make_unique<AppEntries>(std::vector<fs::path>{first, second});
  }
  TempDir dir_;
  std::unique_ptr<AppEntries> entries_;
};

TEST_F(EntriesTest, WindowClassesFindTheirEntry) {
  struct Case {
    const char* instance;
    const char* window_class;
    const char* id;
  };
  for (const Case& c : {
           Case{"alpha-bin", "AlphaWin", "alpha"},  // StartupWMClass
           Case{"alphawin", "Other", "alpha"},      // StartupWMClass, ignoring case, by the instance
           Case{"x", "beta", "Beta"},               // the id, ignoring case
           Case{"BETA", "Unrelated", "Beta"},       // the id, by the instance
           Case{"x", "kde4-gamma", "kde4-gamma"},   // an entry in a subfolder
           Case{"tool", "Tool", "b-upper"},         // the same case wins
           Case{"x", "tool", "c-shown"},            // a shown entry before a hidden one
           Case{"x", "TOOL", "b-upper"},            // no exact case: the first shown one
           Case{"x", "shared", "shared"},
           Case{"nothing", "Nothing", ""},
           Case{"", "", ""},
       }) {
    EXPECT_EQ(id_of(entries_->for_class(c.instance, c.window_class)), c.id) << c.instance << " " << c.window_class;
  }
  EXPECT_EQ(entries_->for_class("x", "shared")->name, "First Shared");  // the first folder's entry of an id
}

TEST_F(EntriesTest, UserNamesFindEntries) {
  struct Case {
    const char* name;
    std::vector<std::string> ids;
  };
  for (const Case& c : {
           Case{"Alpha App", {"alpha"}},
           Case{"alpha app", {"alpha"}},
           Case{"ALPHAWIN", {"alpha"}},
           Case{"kde4-GAMMA", {"kde4-gamma"}},
           Case{"kde4-gamma.desktop", {"kde4-gamma"}},
           Case{"EDITOR", {"caps"}},         // the exact case only
           Case{"editor", {"cap", "caps"}},  // both, in order
           Case{"First Shared", {"shared"}},
           Case{"Second Shared", {}},                         // shadowed by the first folder's
           Case{"Masked", {}},                                // Hidden=true removes the id
           Case{"A Link", {}},                                // not an application
           Case{"tool", {"b-upper", "c-shown", "a-lower"}},   // shown ones first
           Case{"OFFICE", {"office-calc", "office-writer"}},  // the executable, ignoring case
           Case{"showpix", {"showpix"}},                      // an id before an executable
           Case{"Nothing Like It", {}},
       }) {
    EXPECT_EQ(ids_of(entries_->for_name(c.name)), c.ids) << c.name;
  }
}

TEST_F(EntriesTest, LeadingWordsOfOneNameFindItsEntry) {
  struct Case {
    const char* name;
    const char* id;
  };
  for (const Case& c : {
           Case{"alpha", "alpha"},
           Case{"PICTURE", "viewer"},
           Case{"Show", "showpix"},   // whole words: not "Shown Tool"
           Case{"Lower", "a-lower"},  // hidden from menus, still the only one
           Case{"office  calc", "office-calc"},
           Case{"Office", ""},  // two entries
           Case{"Editor", ""},  // two entries
           Case{"App", ""},     // not the first word
           Case{"Alp", ""},     // part of a word
           Case{"Second", ""},  // shadowed
           Case{"A", ""},       // not an application
           Case{"  ", ""},
       }) {
    EXPECT_EQ(id_of(entries_->for_leading_words(c.name)), c.id) << c.name;
  }
}

TEST(Entries, LocalisedAndUntranslatedNamesBothWork) {
  ::setenv("LANGUAGE", "de", 1);
  TempDir dir;
  write_file(dir.path() / "picker.desktop", entry("Colour Picker", "Name[de]=Farbwähler\n"));
  AppEntries entries({dir.path()});
  const auto* e = entries.for_class("picker", "Picker");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, "Farbwähler");
  EXPECT_EQ(ids_of(entries.for_name("Farbwähler")), std::vector<std::string>{"picker"});
  EXPECT_EQ(ids_of(entries.for_name("colour picker")), std::vector<std::string>{"picker"});
  ::unsetenv("LANGUAGE");
}

TEST(Entries, FoldersAreReadAgainWhenTheyChange) {
  TempDir dir;
  const fs::path apps = dir.path() / "applications", later = dir.path() / "later";
  fs::create_directories(apps);
  AppEntries entries({apps, later});
  EXPECT_TRUE(entries.for_name("Newcomer").empty());

  // Written the way editors and installers write (a new file renamed in).
  auto put = [](const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(g_file_set_contents(path.c_str(), content.c_str(), -1, nullptr));
  };
  put(apps / "newcomer.desktop", entry("Newcomer"));
  entries.refresh_if_changed();
  EXPECT_EQ(ids_of(entries.for_name("Newcomer")), std::vector<std::string>{"newcomer"});

  put(apps / "sub" / "deep.desktop", entry("Deep"));      // a new subfolder
  put(apps / "sub" / "deeper.desktop", entry("Deeper"));  // a file in a folder already seen
  entries.refresh_if_changed();
  EXPECT_EQ(ids_of(entries.for_name("Deeper")), std::vector<std::string>{"sub-deeper"});

  put(later / "late.desktop", entry("Late"));  // a folder that did not exist
  entries.refresh_if_changed();
  EXPECT_EQ(ids_of(entries.for_name("Late")), std::vector<std::string>{"late"});

  fs::remove(apps / "newcomer.desktop");
  entries.refresh_if_changed();
  EXPECT_TRUE(entries.for_name("Newcomer").empty());
}

TEST(Entries, FollowsGiosFolders) {
  // XDG_DATA_HOME first, then XDG_DATA_DIRS (set by the shared entries).
  const auto& root = wtest::FixtureEntries::get().root();
  write_file(root / "home" / "applications" / "fixture-alpha.desktop", entry("Home Alpha"));
  AppEntries entries;
  EXPECT_EQ(entries.for_class("fixture-alpha", "Fixture-alpha")->name, "Home Alpha");
  EXPECT_EQ(entries.for_class("fixturebeta", "Fixturebeta")->name, "Fixture Beta");
  fs::remove(root / "home" / "applications" / "fixture-alpha.desktop");
}

// The started program, as it sees itself: what its standard streams are,
// its parent, its session, its blocked signals.
TEST(Entries, StartedProgramsAreDetachedAndSilent) {
  e2e::PrivateBus bus;
  TempDir dir;
  const fs::path report = dir.path() / "report", probe = dir.path() / "probe.sh";
  // $$ in a command substitution is still the script's own process.
  write_file(probe,
             "#!/bin/sh\n"
             "echo to-stdout; echo to-stderr >&2\n"
             "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
             "{ echo $fds; echo $$; cut -d' ' -f4,6 /proc/$$/stat\n"
             "  grep SigBlk /proc/$$/status | cut -f2; } > \"$1.part\"\n"
             "mv \"$1.part\" \"$1\"\n");
  fs::permissions(probe, fs::perms::owner_all);
  write_file(dir.path() / "apps" / "probe.desktop",
             entry("Probe").replace(entry("Probe").find("Exec=true"), 9,
                                    "Exec=\"" + probe.string() + "\" \"" + report.string() + "\""));
  AppEntries entries({dir.path() / "apps"});
  const auto matches = entries.for_name("Probe");
  ASSERT_EQ(matches.size(), 1U);

  // The caller blocks a signal: the program must not inherit that.
  sigset_t term, previous;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, &previous);
  const auto pid = entries.launch(*matches.front(), "");
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ASSERT_TRUE(pid.ok()) << pid.error();

  ASSERT_TRUE(wtest::eventually([&] { return fs::exists(report); }));
  std::ifstream in(report);
  std::string in0, out1, err2, self, parent, session, blocked;
  in >> in0 >> out1 >> err2 >> self >> parent >> session >> blocked;
  EXPECT_EQ(in0, "/dev/null");
  EXPECT_EQ(out1, "/dev/null");
  EXPECT_EQ(err2, "/dev/null");
  EXPECT_EQ(self, std::to_string(*pid));
  EXPECT_NE(parent, std::to_string(::getpid()));
  EXPECT_EQ(session, self);
  EXPECT_EQ(blocked, "0000000000000000");
}

TEST(Entries, AProgramThatCannotStartIsAnError) {
  e2e::PrivateBus bus;
  TempDir dir;
  // Its program is there; the folder it must start in is not.
  write_file(dir.path() / "broken.desktop", entry("Broken", "Path=" + (dir.path() / "missing").string() + "\n"));
  AppEntries entries({dir.path()});
  const auto found = entries.for_name("Broken");
  ASSERT_EQ(found.size(), 1U);
  const auto pid = entries.launch(*found.front(), "");
  ASSERT_FALSE(pid.ok());
  EXPECT_NE(pid.error().find("\"Broken\""), std::string::npos) << pid.error();
  EXPECT_NE(pid.error().find("missing"), std::string::npos) << pid.error();
}

}  // namespace
