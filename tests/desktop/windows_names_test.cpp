// Names that several applications answer to, under openbox with the GTK
// fixture behind desktop entries of the test's own ($XDG_DATA_HOME): such a
// name starts nothing; it brings forward the one of them that runs, if only
// one does.
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <map>

#include "windows_session.hpp"

namespace {

namespace fs = std::filesystem;
using wtest::Session;

// Entries in $XDG_DATA_HOME/applications whose programs are links to the
// fixture in a folder of their own; what they started ends with the test.
class NamedTwice {
 public:
  NamedTwice() : home_(wtest::FixtureEntries::get().root() / "home") {
    fs::create_directories(bin());
    auto entry = [&](const std::string& id, const std::string& name, const std::string& program,
                     const std::string& extra, bool through_env) {
      fs::create_symlink(DESKTOP_FIXTURE, bin() / program);
      std::string window_class = program;
      window_class[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(window_class[0])));
      if (extra.find("StartupWMClass=") == 0) window_class = extra.substr(15, extra.find('\n') - 15);
      wtest::write_file(applications() / (id + ".desktop"),
                        "[Desktop Entry]\nType=Application\nName=" + name + "\n" + extra +
                            "Exec=" + (through_env ? "env " : "") + (bin() / program).string() + " --name " + program +
                            " --class " + window_class + " --title \"" + program + "\"\n");
    };
    entry("twin-one", "Twin", "twin-one", "", false);
    entry("twin-two", "Twin", "twin-two", "", false);
    entry("env-one", "Program One", "env-one", "", true);
    entry("env-two", "Program Two", "env-two", "", true);
    entry("shared-one", "Shared One", "shared-one", "StartupWMClass=Shared\n", false);
    entry("shared-two", "Shared Two", "shared-two", "StartupWMClass=Shared\n", false);
    entry("solo", "Solo", "solo", "", false);
  }
  ~NamedTwice() {
    for (pid_t pid : started()) ::kill(pid, SIGTERM);
    std::error_code ignored;
    fs::remove_all(applications(), ignored);
    fs::remove_all(bin(), ignored);
  }
  fs::path applications() const { return home_ / "applications"; }
  fs::path bin() const { return home_ / "bin"; }

  // The processes that run one of these programs. A launch has run the
  // program by the time activate_app returns.
  std::vector<pid_t> started() const {
    std::vector<pid_t> found;
    for (const auto& e : fs::directory_iterator("/proc")) {
      const std::string id = e.path().filename();
      if (id.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream in(e.path() / "cmdline", std::ios::binary);
      const std::string command{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      if (command.find(bin().string() + "/") != std::string::npos) found.push_back(std::stoi(id));
    }
    return found;
  }

 private:
  fs::path home_;
};

TEST(ApplicationNames, AnAmbiguousNameStartsNothingAndBringsTheOneThatRuns) {
  NamedTwice entries;
  Session s(true);
  auto& desk = s.desk();
  const ::Window cap = s.start_fixture("gtkcap", "No entry names it");
  const auto refused = [&](const std::string& name) {
    const auto done = s.windows().activate_app(name);
    ASSERT_FALSE(done.ok()) << name;
    EXPECT_EQ(done.error(), "Application \"" + name + "\" not found");
  };

  // None runs: refused at every kind of name, nothing started.
  for (const std::string name : {"Twin", "twin",  // the name, in any case
                                 "Shared",        // StartupWMClass
                                 "ENV",           // the program
                                 "Program"}) {    // the leading words of the name
    SCOPED_TRACE(name);
    refused(name);
    EXPECT_EQ(entries.started(), std::vector<pid_t>{});
    EXPECT_EQ(desk.active(), cap);
  }

  // Names that one application answers to start it.
  struct Start {
    const char* name;
    const char* window_class;
  };
  std::map<std::string, ::Window> windows;
  for (const Start& c : {Start{"Solo", "Solo"}, Start{"Shared Two", "Shared"}, Start{"twin-one", "Twin-one"},
                         Start{"Program One", "Env-one"}}) {
    SCOPED_TRACE(c.name);
    const auto done = s.windows().activate_app(c.name);
    ASSERT_TRUE(done.ok()) << done.error();
    const ::Window w = desk.active();
    ASSERT_EQ(desk.class_of(w), c.window_class);
    ASSERT_TRUE(desk.settle(w));
    windows[c.name] = w;
  }
  const std::size_t running = entries.started().size();
  ASSERT_EQ(running, 4u);

  // One of each pair runs: it is brought forward, nothing is started.
  for (const auto& [name, brought] :
       std::vector<std::pair<std::string, ::Window>>{{"Twin", windows["twin-one"]},
                                                     {"Shared", windows["Shared Two"]},
                                                     {"env", windows["Program One"]},
                                                     {"Program", windows["Program One"]}}) {
    SCOPED_TRACE(name);
    desk.activate(cap);
    const auto done = s.windows().activate_app(name);
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(desk.active(), brought);
    ASSERT_TRUE(desk.settle(brought));
    EXPECT_EQ(entries.started().size(), running);
  }

  // Both run: refused again.
  ASSERT_TRUE(s.windows().activate_app("twin-two").ok());
  ASSERT_TRUE(desk.settle(desk.active()));
  desk.activate(cap);
  refused("Twin");
  EXPECT_EQ(desk.active(), cap);
  EXPECT_EQ(entries.started().size(), running + 1);
}

}  // namespace
