// The X11 automation backend on a private X server with a window manager,
// typing into our GTK fixture program: the time to send a text (checked to
// arrive exactly, outside the timing), beside `xdotool type --delay 0` of the
// same texts into the same program, and the reading commands and the probe.
// A text that does not arrive exactly is that benchmark's error; the others
// still run. Run: build/bench/automation_bench (needs Xvfb, openbox,
// dbus-daemon and xdotool).
//
// ZOVRIN_BENCH_TARGET_DROPS=CHARS makes the GTK program lose those
// characters (tests use it to see a check fail).
//
// Its files (bus configuration and socket, the typed text) are in a folder
// zovrin-automation-bench-XXXXXX in $TMPDIR (else /tmp), removed when it
// ends, however it ends.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/desktop_session.hpp"
#include "zovrin/automation.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A program the benchmark starts. The kernel ends it when the benchmark
// ends, however that happens (a failed check, abort, SIGKILL); on a normal
// exit the destructor ends it first.
class Program {
 public:
  Program() = default;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // A program that does not end on SIGTERM (openbox at times) in time is killed.
    for (int i = 0; i < 250 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(20ms);
    if (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Starts argv (argv[0] looked up on PATH); with `first_line`, waits for
  // and gives its first line of output. `at_our_end` is the signal it gets
  // when the benchmark ends without ending it.
  std::string start(const std::vector<std::string>& argv, bool first_line, int at_our_end = SIGKILL) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int out[2] = {-1, -1};
    if (first_line && ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and exec.
      ::prctl(PR_SET_PDEATHSIG, at_our_end);
      if (::getppid() != parent) ::_exit(127);
      ::dup2(first_line ? out[1] : null, 1);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(null);
    if (pid_ < 0) throw std::runtime_error("cannot start " + argv[0]);
    if (!first_line) return {};
    ::close(out[1]);
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    return line;
  }

  // Runs argv to its end; its exit status, or -1.
  int run(const std::vector<std::string>& argv) {
    start(argv, false);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
};

// The benchmark's folder. A watcher (a shell of its own session, deaf to
// the terminal's signals) removes it once the benchmark has ended, also
// when it is killed; the folder of a run whose watcher was killed too is
// removed at the next run. A run holds a lock on its folder's "lock" file
// as long as it lives.
class Folder {
 public:
  Folder() {
    const fs::path temp = fs::temp_directory_path();
    remove_stale(temp);
    std::string pattern = (temp / "zovrin-automation-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder in " + temp.string());
    path_ = pattern;
    // Locked before it has its name, so that another run never finds it unlocked.
    lock_ = ::open((path_ / "lock.new").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_ < 0 || ::flock(lock_, LOCK_EX) != 0 ||
        ::rename((path_ / "lock.new").c_str(), (path_ / "lock").c_str()) != 0)
      throw std::runtime_error("cannot lock " + path_.string());
    start_watcher();
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
    ::close(lock_);
    ::close(watch_);  // the watcher ends
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  static void remove_stale(const fs::path& temp) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(temp, error)) {
      if (entry.path().filename().string().rfind("zovrin-automation-bench-", 0) != 0) continue;
      const int lock = ::open((entry.path() / "lock").c_str(), O_RDWR | O_CLOEXEC);
      if (lock < 0) continue;  // not ours, or a run that has not locked it yet
      if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
      }
      ::close(lock);
    }
  }

  // The watcher reads until the benchmark's end of the pipe closes. Its
  // programs may still be writing there as they die: it tries again.
  void start_watcher() {
    int pipe[2] = {-1, -1};
    if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
    const std::string script =
        "trap '' INT TERM HUP; cat >/dev/null; i=0; "
        "while [ -e \"$1\" ] && [ $i -lt 50 ]; do rm -rf -- \"$1\" 2>/dev/null || sleep 0.1; i=$((i+1)); done";
    const std::string folder = path_.string();
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), "sh", folder.c_str(), nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Only async-signal-safe calls between fork and exec.
      ::setsid();
      ::dup2(pipe[0], 0);
      ::execv(argv[0], const_cast<char* const*>(argv));
      ::_exit(127);
    }
    ::close(pipe[0]);
    if (pid < 0) {
      ::close(pipe[1]);
      throw std::runtime_error("cannot start the folder's watcher");
    }
    watch_ = pipe[1];
  }

  fs::path path_;
  int lock_ = -1;
  int watch_ = -1;
};

// A private X server with a window manager and a session bus without
// services, two GTK programs, the bench one with the focus.
struct Session {
  Folder folder;
  fs::path dir = folder.path();
  // Ended in the reverse order: the programs before the window manager,
  // which ends before its display (else it reports the display's loss).
  Program bus, xvfb, wm, other, fixture;
  std::unique_ptr<zovrin::DesktopAutomation> desktop;

  Session() {
    // GTK would otherwise start a session bus and accessibility services of
    // its own, which outlive the benchmark.
    std::ofstream(dir / "bus.conf") << "<busconfig><type>session</type><listen>unix:dir=" << dir.string()
                                    << "</listen><policy context=\"default\"><allow send_destination=\"*\"/>"
                                       "<allow own=\"*\"/></policy></busconfig>\n";
    const std::string address = bus.start(
        {"dbus-daemon", "--config-file=" + (dir / "bus.conf").string(), "--print-address=1", "--nofork"}, true);
    if (address.empty()) throw std::runtime_error("dbus-daemon did not start");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);  // no input method server in between
    // -noreset: a server whose last client leaves resets itself, and a
    // window manager that connects during that reset fails to start.
    // SIGTERM when the benchmark is killed: the server then removes its
    // lock file and socket.
    const std::string number = xvfb.start(
        {"Xvfb", "-displayfd", "1", "-noreset", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, true, SIGTERM);
    if (number.empty()) throw std::runtime_error("Xvfb did not start");
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    wm.start({"openbox", "--sm-disable"}, false);
    for (int i = 0;
         i < 200 && e2e::run_now("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") == std::string::npos; ++i)
      std::this_thread::sleep_for(50ms);
    other.start({DESKTOP_FIXTURE, "--class", "Other", "--title", "Other window"}, true);
    std::vector<std::string> bench{DESKTOP_FIXTURE, "--class", "Bench",        "--title",
                                   "Bench window",  "--out",   text().string()};
    if (const char* drops = std::getenv("ZOVRIN_BENCH_TARGET_DROPS"); drops && *drops) {
      bench.push_back("--drop");
      bench.push_back(drops);
    }
    fixture.start(bench, true);
    desktop = zovrin::make_x11_automation();
    // Typing starts once the fixture has the focus.
    for (int i = 0; i < 200 && title() != "Bench window"; ++i) std::this_thread::sleep_for(25ms);
  }
  std::string title() const {
    auto title = desktop->active_window_title();
    return title ? *title : std::string();
  }
  fs::path text() const { return dir / "text.txt"; }
  std::string typed() const {
    std::ifstream in(text(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Whether the text view holds `expected`, waiting while it still changes.
  bool holds(const std::string& expected) const {
    std::string now = typed();
    auto changed = std::chrono::steady_clock::now();
    while (now != expected && std::chrono::steady_clock::now() - changed < 3s) {
      std::this_thread::sleep_for(10ms);
      std::string next = typed();
      if (next != now) changed = std::chrono::steady_clock::now();
      now = std::move(next);
    }
    return now == expected;
  }
  // Empties the text view (select all, delete), so that each round's text
  // is checked on its own.
  bool clear() const {
    (void)desktop->press_key("0", {"command"});
    (void)desktop->press_key("51", {"shift"});
    return holds("");
  }
};

// Ended at exit, with its programs.
Session& session() {
  static Session s;
  return s;
}

std::string ascii_text(std::size_t length) {
  const std::string alphabet =
      "The quick brown fox jumps over the lazy dog 0123456789 ,.;:!?'\"\\/()[]{}<>-_=+*&^%$#@~`|";
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text += alphabet[(i * 7) % alphabet.size()];
  return text;
}

// 255 characters, many of them on no keymap: accents, capitals with
// accents, Greek, Cyrillic, CJK, emoji, box drawing and per mille between
// ASCII.
std::string mixed_text() {
  const std::vector<std::string> pieces = {"a", "É", "ß",  "Ω", "ж", "漢", "😀", "Z", " ",
                                           "ñ", "Ÿ", "字", "→", "€", "q",  "─", "┌", "‰"};
  std::string text;
  for (std::size_t i = 0; i < 255; ++i) text += pieces[(i * 11) % pieces.size()];
  return text;
}

// Times `send` (which types `text` into the focused program) per round; a
// text that does not arrive exactly ends the benchmark with that error.
template <class Send>
void typing(benchmark::State& state, const std::string& text, Send send) {
  Session& s = session();
  for (auto _ : state) {
    state.PauseTiming();
    if (!s.clear()) {
      state.SkipWithError("the text view could not be emptied");
      break;
    }
    state.ResumeTiming();
    const std::string failure = send(s, text);
    state.PauseTiming();
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      break;
    }
    if (!s.holds(text)) {
      state.SkipWithError("the text did not arrive exactly");
      break;
    }
    state.ResumeTiming();
  }
}

std::string ours(Session& s, const std::string& text) {
  auto typed = s.desktop->type_text(text);
  return typed ? std::string() : typed.error();
}

std::string xdotool(Session&, const std::string& text) {
  Program program;
  return program.run({"xdotool", "type", "--delay", "0", "--", text}) == 0 ? std::string() : "xdotool failed";
}

void type_1000_ascii(benchmark::State& state) { typing(state, ascii_text(1000), ours); }
void type_255_mixed(benchmark::State& state) { typing(state, mixed_text(), ours); }
void xdotool_1000_ascii(benchmark::State& state) { typing(state, ascii_text(1000), xdotool); }
void xdotool_255_mixed(benchmark::State& state) { typing(state, mixed_text(), xdotool); }

template <class Call>
void reading(benchmark::State& state, Call call) {
  Session& s = session();
  for (auto _ : state) benchmark::DoNotOptimize(call(*s.desktop));
}

void frontmost_app(benchmark::State& state) {
  reading(state, [](zovrin::DesktopAutomation& d) { return d.frontmost_app(); });
}
void active_window_title(benchmark::State& state) {
  reading(state, [](zovrin::DesktopAutomation& d) { return d.active_window_title(); });
}
void running_apps(benchmark::State& state) {
  reading(state, [](zovrin::DesktopAutomation& d) { return d.running_apps(); });
}
void probe(benchmark::State& state) {
  reading(state, [](zovrin::DesktopAutomation& d) { return d.can_drive_desktop(); });
}

}  // namespace

BENCHMARK(type_1000_ascii)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(xdotool_1000_ascii)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(type_255_mixed)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(xdotool_255_mixed)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(frontmost_app)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly();
BENCHMARK(active_window_title)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly();
BENCHMARK(running_apps)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly();
BENCHMARK(probe)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly();

BENCHMARK_MAIN();
