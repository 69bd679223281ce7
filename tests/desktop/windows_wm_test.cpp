// Windows and applications under a real window manager (openbox on a
// private Xvfb) with real programs: the GTK fixture under desktop entries
// of the test's own, and xterm under Debian's entry.
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "windows_session.hpp"

namespace {

using wtest::eventually;
using wtest::Session;

struct ProcStat {
  char state = '?';
  pid_t parent = 0;
};

std::optional<ProcStat> proc_stat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  ProcStat s;
  rest >> s.state >> s.parent;
  return s;
}

std::vector<pid_t> zombie_children() {
  std::vector<pid_t> zombies;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (auto s = proc_stat(pid); s && s->parent == ::getpid() && s->state == 'Z') zombies.push_back(pid);
  }
  return zombies;
}

TEST(WindowsUnderWindowManager, NamesTheActiveApplicationAndItsTitle) {
  Session s(true);
  // Nothing open yet: no active window, nothing running.
  EXPECT_EQ(s.windows().frontmost_app().value(), "");
  EXPECT_EQ(s.windows().active_window_title().value(), "");
  EXPECT_TRUE(s.windows().running_apps().value().empty());

  const ::Window alpha = s.start_fixture("alpha-app", "Alpha — αβγ ✓");
  const ::Window beta = s.start_fixture("fixturebeta", "Beta ünïcode 🙂");
  s.start_fixture("alpha-app", "Second alpha");
  struct Case {
    ::Window window;
    const char* app;
    const char* title;
  };
  for (const Case& c :
       {Case{alpha, "Fixture Alpha", "Alpha — αβγ ✓"}, Case{beta, "Fixture Beta", "Beta ünïcode 🙂"},
        Case{alpha, "Fixture Alpha", "Alpha — αβγ ✓"}}) {
    s.desk().activate(c.window);
    EXPECT_EQ(s.windows().frontmost_app().value(), c.app);
    EXPECT_EQ(s.windows().active_window_title().value(), c.title);
  }
  // Each application once, in the order of the client list.
  EXPECT_EQ(s.windows().running_apps().value(), (std::vector<std::string>{"Fixture Alpha", "Fixture Beta"}));
}

TEST(WindowsUnderWindowManager, XtermIsNamedByItsDebianEntryAndActivatedByAnyCase) {
  Session s(true);
  const ::Window xterm = s.start_xterm("xterm here");
  const ::Window alpha = s.start_fixture("alpha-app", "Alpha");
  s.desk().activate(xterm);
  EXPECT_EQ(s.windows().frontmost_app().value(), "XTerm");
  EXPECT_EQ(s.windows().active_window_title().value(), "xterm here");
  EXPECT_EQ(s.windows().running_apps().value(), (std::vector<std::string>{"XTerm", "Fixture Alpha"}));

  s.desk().activate(alpha);
  ASSERT_TRUE(s.windows().activate_app("xterm").ok());
  EXPECT_EQ(s.desk().active(), xterm);
  EXPECT_EQ(s.windows().frontmost_app().value(), "XTerm");
}

TEST(WindowsUnderWindowManager, ActivatesAnApplicationBehindAnother) {
  Session s(true);
  const ::Window alpha = s.start_fixture("alpha-app", "Alpha");
  const ::Window beta = s.start_fixture("fixturebeta", "Beta");
  s.desk().activate(beta);
  ASSERT_EQ(s.desk().topmost(), beta);

  const auto done = s.windows().activate_app("Fixture Alpha");
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(s.desk().active(), alpha);
  EXPECT_EQ(s.desk().topmost(), alpha);

  // By the entry's id (whose case differs from the window's class).
  ASSERT_TRUE(s.windows().activate_app("FIXTUREBETA").ok());
  EXPECT_EQ(s.desk().active(), beta);
  EXPECT_EQ(s.windows().frontmost_app().value(), "Fixture Beta");
}

TEST(WindowsUnderWindowManager, ActivatesAMinimisedApplication) {
  Session s(true);
  const ::Window alpha = s.start_fixture("alpha-app", "Alpha");
  const ::Window beta = s.start_fixture("fixturebeta", "Beta");
  XIconifyWindow(s.desk().display(), alpha, DefaultScreen(s.desk().display()));
  XSync(s.desk().display(), False);
  ASSERT_TRUE(eventually([&] { return s.desk().iconic(alpha) && !s.desk().viewable(alpha); }));
  s.desk().activate(beta);

  const auto done = s.windows().activate_app("fixture alpha");
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(s.desk().active(), alpha);
  EXPECT_FALSE(s.desk().iconic(alpha));
  EXPECT_TRUE(s.desk().viewable(alpha));
}

TEST(WindowsUnderWindowManager, ActivatesAnApplicationOnAnotherDesktop) {
  Session s(true);
  auto& desk = s.desk();
  if (desk.first(desk.root(), "_NET_NUMBER_OF_DESKTOPS", XA_CARDINAL) < 2) {
    desk.message(desk.root(), "_NET_NUMBER_OF_DESKTOPS", {2});
    ASSERT_TRUE(eventually([&] { return desk.first(desk.root(), "_NET_NUMBER_OF_DESKTOPS", XA_CARDINAL) >= 2; }));
  }
  const ::Window alpha = s.start_fixture("alpha-app", "Alpha");
  const ::Window beta = s.start_fixture("fixturebeta", "Beta");
  ASSERT_EQ(desk.current_desktop(), 0UL);
  desk.message(alpha, "_NET_WM_DESKTOP", {1, 2});
  ASSERT_TRUE(eventually([&] { return desk.desktop_of(alpha) == 1 && !desk.viewable(alpha); }));
  desk.activate(beta);

  const auto done = s.windows().activate_app("Fixture Alpha");
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(desk.current_desktop(), 1UL);
  EXPECT_EQ(desk.active(), alpha);
  EXPECT_TRUE(desk.viewable(alpha));
}

TEST(WindowsUnderWindowManager, StartsAnApplicationThatHasNoWindow) {
  Session s(true);
  const ::Window alpha = s.start_fixture("alpha-app", "Alpha");
  s.desk().activate(alpha);

  const auto done = s.windows().activate_app("Fixture Gamma");
  ASSERT_TRUE(done.ok()) << done.error();
  // Its window is there and active when the call returns.
  const ::Window gamma = s.desk().active();
  ASSERT_EQ(s.desk().class_of(gamma), "Gamma-app");
  EXPECT_EQ(s.windows().frontmost_app().value(), "Fixture Gamma");
  EXPECT_EQ(s.windows().active_window_title().value(), "Gamma started");

  const pid_t pid = s.desk().pid_of(gamma);
  ASSERT_GT(pid, 0);
  // It writes its window id to standard output: that goes nowhere, not to ours.
  for (int fd : {0, 1, 2})
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)), "/dev/null")
        << "fd " << fd;
  // Not our child, so never our zombie; and nothing else of the start is left.
  auto stat = proc_stat(pid);
  ASSERT_TRUE(stat);
  EXPECT_NE(stat->parent, ::getpid());
  EXPECT_TRUE(zombie_children().empty());

  // Running now: asked again, it is brought forward, not started twice.
  ASSERT_TRUE(s.desk().settle(gamma));
  s.desk().activate(alpha);
  ASSERT_TRUE(s.windows().activate_app("Fixture Gamma").ok());
  EXPECT_EQ(s.desk().active(), gamma);
  int gammas = 0;
  for (::Window w : s.desk().clients()) gammas += s.desk().class_of(w) == "Gamma-app";
  EXPECT_EQ(gammas, 1);
  ::kill(pid, SIGTERM);
}

// A program that ends without a window: the call returns soon after, not
// at the (here very long) limit for a window to appear.
TEST(WindowsUnderWindowManager, StartingAProgramThatShowsNoWindowReturns) {
  Session s(true);
  const ::Window alpha = s.start_fixture("alpha-app", "Alpha");
  s.windows().set_start_timeout(std::chrono::minutes(10));
  const auto done = s.windows().activate_app("Quitter");
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(s.desk().active(), alpha);
  EXPECT_EQ(s.desk().clients(), std::vector<::Window>{alpha});
}

TEST(WindowsUnderWindowManager, UnknownApplicationIsAnErrorThatNamesIt) {
  Session s(true);
  const ::Window alpha = s.start_fixture("alpha-app", "Alpha");
  s.desk().activate(alpha);
  const auto done = s.windows().activate_app("No Such Program 42");
  ASSERT_FALSE(done.ok());
  EXPECT_NE(done.error().find("\"No Such Program 42\""), std::string::npos) << done.error();
  EXPECT_EQ(s.desk().active(), alpha);
}

// Desktop entries in $XDG_DATA_HOME, and programs beside it, for one test;
// removed with it.
class HomeEntries {
 public:
  HomeEntries() : home_(wtest::FixtureEntries::get().root() / "home") {}
  ~HomeEntries() {
    std::error_code ignored;
    std::filesystem::remove_all(applications(), ignored);
    std::filesystem::remove_all(bin(), ignored);
  }
  std::filesystem::path applications() const { return home_ / "applications"; }
  std::filesystem::path bin() const { return home_ / "bin"; }

 private:
  std::filesystem::path home_;
};

// The names a page written for macOS may use. Shaped like Firefox ESR on
// Debian: a two-word name, a class that is neither its name nor its
// program, and an instance of another word.
TEST(WindowsUnderWindowManager, AnApplicationAnswersToTheNamesOfItsEntryAndItsWindows) {
  HomeEntries home;
  const auto program = home.bin() / "delta-bin";
  std::filesystem::create_directories(home.bin());
  std::filesystem::create_symlink(DESKTOP_FIXTURE, program);
  wtest::write_file(home.applications() / "org.example.Delta.desktop",
                    "[Desktop Entry]\nType=Application\nName=Delta ESR\nGenericName=Mozilla Delta\n"
                    "StartupWMClass=delta-esr\nExec=" +
                        program.string() + " --name Navigator --class delta-esr --title \"Delta started\"\n");
  Session s(true);
  const ::Window cap = s.start_fixture("gtkcap", "No entry names it");

  // Not running: its name's first word starts it.
  const auto started = s.windows().activate_app("Delta");
  ASSERT_TRUE(started.ok()) << started.error();
  const ::Window delta = s.desk().active();
  ASSERT_EQ(s.desk().class_of(delta), "delta-esr");
  EXPECT_EQ(s.windows().frontmost_app().value(), "Delta ESR");
  ASSERT_TRUE(s.desk().settle(delta));

  struct Case {
    const char* name;
    ::Window window;
    ::Window other;
  };
  for (const Case& c : {
           Case{"Delta ESR", delta, cap},  // what frontmost_app and running_apps say
           Case{"delta esr", delta, cap},
           Case{"DELTA", delta, cap},              // the first word of one entry's name
           Case{"org.example.delta", delta, cap},  // the id
           Case{"org.example.Delta.desktop", delta, cap},
           Case{"Delta-ESR", delta, cap},  // StartupWMClass
           Case{"DELTA-BIN", delta, cap},  // the executable
           Case{"Gtkcap", cap, delta},     // a class no entry names
           Case{"gtkcap", cap, delta},
       }) {
    s.desk().activate(c.other);
    const auto done = s.windows().activate_app(c.name);
    ASSERT_TRUE(done.ok()) << c.name << ": " << done.error();
    EXPECT_EQ(s.desk().active(), c.window) << c.name;
    ASSERT_TRUE(s.desk().settle(c.window)) << c.name;
  }
  int deltas = 0;
  for (::Window w : s.desk().clients()) deltas += s.desk().class_of(w) == "delta-esr";
  EXPECT_EQ(deltas, 1);

  // Refused as before: a name only GenericName holds (not read), a word
  // that does not lead, part of a word, and a first word that several
  // entries' names share (Fixture Alpha, Beta, Gamma).
  s.desk().activate(cap);
  for (const std::string name : {"Mozilla Delta", "ESR", "Delt", "Fixture"}) {
    const auto done = s.windows().activate_app(name);
    ASSERT_FALSE(done.ok()) << name;
    EXPECT_EQ(done.error(), "Application \"" + name + "\" not found");
    EXPECT_EQ(s.desk().active(), cap) << name;
  }
  if (const pid_t pid = s.desk().pid_of(delta); pid > 0) ::kill(pid, SIGTERM);
}

}  // namespace
