// Which program typed text reaches, on a private X server with openbox:
// the one whose window had the focus when the call started. When its
// window closes or another program's window takes the focus, typing stops
// and the call says how far it got; nothing reaches the other program. A
// dialog of the same program taking the focus gets the rest of the text.
#include <gtest/gtest.h>  // before Xlib: its macros (None, Bool...) break gtest
// clang-format off
#include <X11/Xlib.h>
// clang-format on
#include <glib.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/desktop/keyboard.hpp"
#include "shell/desktop/x11.hpp"
#include "support/desktop_session.hpp"
#include "support/program_bus.hpp"

namespace {

using namespace std::chrono_literals;
using shell::desktop::Keyboard;

using e2e::read_file;

// Waits for a condition that the programs reach by themselves; the limit
// only keeps a broken run from hanging.
bool eventually(const std::function<bool()>& condition) {
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Distinct CJK ideographs, none on a keyboard map: typed in many rounds of
// bindings, each waiting for the program to have read the last.
std::string ideographs(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    char utf8[8];
    text.append(utf8, static_cast<std::size_t>(g_unichar_to_utf8(static_cast<gunichar>(0x4E00 + i), utf8)));
  }
  return text;
}

// The first `count` characters of UTF-8 `text`.
std::string first_characters(const std::string& text, std::size_t count) {
  const char* end = g_utf8_offset_to_pointer(text.c_str(), static_cast<glong>(count));
  return text.substr(0, static_cast<std::size_t>(end - text.c_str()));
}

// How many characters an error says were typed of how many, and why it
// stopped; nothing when it does not read so.
struct Stopped {
  std::size_t typed = 0;
  std::size_t of = 0;
  std::string why;
};
std::optional<Stopped> stopped(const std::string& error) {
  static const std::regex form("typing stopped after ([0-9]+) of ([0-9]+) characters: (.*)");
  std::smatch m;
  if (!std::regex_match(error, m, form)) return std::nullopt;
  return Stopped{std::stoul(m[1]), std::stoul(m[2]), m[3]};
}

enum class Program { gtk, xterm };
void PrintTo(Program p, std::ostream* out) { *out << (p == Program::gtk ? "gtk" : "xterm"); }

// Two programs on a private display, "other" started first; the code
// under test on a connection of its own, the test's look at the display on
// another.
class TypingTarget : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = std::make_unique<e2e::PrivateDisplay>(true);
    ::setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);  // no input method server in between
    look_ = XOpenDisplay(nullptr);
    ASSERT_NE(look_, nullptr);
    auto opened = shell::x11::Connection::open();
    ASSERT_TRUE(opened.ok()) << opened.error();
    x_ = std::move(*opened);
    keyboard_ = std::make_unique<Keyboard>(*x_);
    other_window_ = start_gtk(other_, "Other", other_out());
    ASSERT_TRUE(focus_is_on(other_window_));
  }

  void TearDown() override {
    if (typing_.joinable()) typing_.join();
    keyboard_.reset();
    x_.reset();
    if (look_) XCloseDisplay(look_);
  }

  e2e::fs::path other_out() const { return dir_.path() / "other.txt"; }
  e2e::fs::path target_out() const { return dir_.path() / "target.txt"; }
  e2e::fs::path dialog_out() const { return dir_.path() / "dialog.txt"; }

  // The GTK fixture; its window once it has the focus.
  ::Window start_gtk(e2e::Child& child, const std::string& title, const e2e::fs::path& out,
                     const std::vector<std::string>& more = {}) {
    std::vector<std::string> argv{DESKTOP_FIXTURE, "--title", title, "--out", out.string()};
    argv.insert(argv.end(), more.begin(), more.end());
    const std::string id = child.start(argv, true);
    if (id.empty()) return 0;
    const ::Window w = std::stoul(id);
    return focus_is_on(w) ? w : 0;
  }

  // xterm in UTF-8, its terminal raw, everything it is sent in the file.
  // The shell names the window once the terminal is raw.
  ::Window start_xterm(e2e::Child& child, const e2e::fs::path& out) {
    const std::string script =
        "stty raw -echo && printf %s \"$WINDOWID\" > \"$1.id.tmp\" && mv \"$1.id.tmp\" \"$1.id\" && exec cat > \"$1\"";
    child.start({"env", "LC_ALL=C.UTF-8", "xterm", "-u8", "-e", "/bin/sh", "-c", script, "sh", out.string()}, false);
    const e2e::fs::path id_file = out.string() + ".id";
    if (!eventually([&] { return e2e::fs::exists(id_file); })) return 0;
    const ::Window w = std::stoul(read_file(id_file));
    return focus_is_on(w) ? w : 0;
  }

  bool encloses(::Window outer, ::Window inner) {
    for (::Window w = inner; w != 0 && w != DefaultRootWindow(look_);) {
      if (w == outer) return true;
      ::Window root = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(look_, w, &root, &parent, &children, &count)) return false;
      if (children) XFree(children);
      w = parent;
    }
    return false;
  }

  // Waits until `w`, a window inside it or its top-level window has the focus.
  bool focus_is_on(::Window w) {
    return eventually([&] {
      ::Window focus = 0;
      int revert = 0;
      XGetInputFocus(look_, &focus, &revert);
      return encloses(w, focus) || encloses(focus, w);
    });
  }

  void give_focus(::Window w) {
    XRaiseWindow(look_, w);
    XSetInputFocus(look_, w, RevertToParent, CurrentTime);
    XSync(look_, False);
  }

  // The file once it holds `expected`, or what it held when it stopped
  // changing (a program writes its file after each burst of keys).
  std::string content_once(const e2e::fs::path& file, const std::string& expected) {
    std::string content = read_file(file);
    auto last_change = std::chrono::steady_clock::now();
    while (content != expected && std::chrono::steady_clock::now() - last_change < 15s) {
      std::this_thread::sleep_for(10ms);
      std::string now = read_file(file);
      if (now != content) last_change = std::chrono::steady_clock::now();
      content = std::move(now);
    }
    return content;
  }

  // Keys arrive in order: what reached the other program before this would
  // stand in front of it.
  void expect_nothing_reached_the_other() {
    give_focus(other_window_);
    ASSERT_TRUE(focus_is_on(other_window_));
    const auto typed = keyboard_->type_text("END");
    ASSERT_TRUE(typed.ok()) << typed.error();
    EXPECT_EQ(content_once(other_out(), "END"), "END");
  }

  // Types `text` on a thread of its own; done() joins it.
  void start_typing(const std::string& text) {
    typing_ = std::thread([this, text] { typed_ = keyboard_->type_text(text); });
  }
  shell::Result<void> done() {
    typing_.join();
    return typed_;
  }

  e2e::TempDir dir_;
  std::unique_ptr<e2e::PrivateDisplay> display_;
  Display* look_ = nullptr;
  e2e::Child other_, target_;
  ::Window other_window_ = 0;
  std::unique_ptr<shell::x11::Connection> x_;
  std::unique_ptr<Keyboard> keyboard_;
  std::thread typing_;
  shell::Result<void> typed_ = shell::Error{"not typed"};
};

class TargetCloses : public TypingTarget, public ::testing::WithParamInterface<Program> {};

// The target ends once it has shown some of the text; the typist cannot be
// far ahead of it, since each new binding waits for it to have read the
// keys sent with the last.
TEST_P(TargetCloses, TypingStopsAndNothingReachesTheNextWindow) {
  const ::Window target =
      GetParam() == Program::gtk ? start_gtk(target_, "Target", target_out()) : start_xterm(target_, target_out());
  ASSERT_NE(target, 0u);
  const std::string text = ideographs(3000);
  start_typing(text);
  const bool began = eventually([&] { return !read_file(target_out()).empty(); });
  target_.signal(SIGKILL);
  const auto typed = done();
  ASSERT_TRUE(began);
  ASSERT_FALSE(typed.ok());
  const auto how = stopped(typed.error());
  ASSERT_TRUE(how) << typed.error();
  EXPECT_EQ(how->why, "the window being typed into closed");
  EXPECT_EQ(how->of, 3000u);
  EXPECT_GT(how->typed, 0u);
  EXPECT_LT(how->typed, 3000u);
  expect_nothing_reached_the_other();
}

INSTANTIATE_TEST_SUITE_P(Programs, TargetCloses, ::testing::Values(Program::gtk, Program::xterm),
                         [](const ::testing::TestParamInfo<Program>& p) {
                           return std::string(p.param == Program::gtk ? "gtk" : "xterm");
                         });

// The target is stopped while the focus moves, so that it cannot read on
// meanwhile; it has every character the error counts, and the other none.
TEST_F(TypingTarget, FocusOnAnotherProgramStopsTyping) {
  const ::Window target = start_gtk(target_, "Target", target_out());
  ASSERT_NE(target, 0u);
  const std::string text = ideographs(3000);
  start_typing(text);
  const bool began = eventually([&] { return !read_file(target_out()).empty(); });
  target_.signal(SIGSTOP);
  give_focus(other_window_);
  const bool moved = focus_is_on(other_window_);
  target_.signal(SIGCONT);
  const auto typed = done();
  ASSERT_TRUE(began);
  ASSERT_TRUE(moved);
  ASSERT_FALSE(typed.ok());
  const auto how = stopped(typed.error());
  ASSERT_TRUE(how) << typed.error();
  EXPECT_EQ(how->why, "the keyboard focus went to another program's window");
  ASSERT_LT(how->typed, 3000u);
  const std::string expected = first_characters(text, how->typed);
  EXPECT_EQ(content_once(target_out(), expected), expected);
  expect_nothing_reached_the_other();
}

// The program opens its dialog when "|" arrives and answers no ping until
// the dialog has the focus: the characters after it are sent once the
// dialog has it, and go on into it.
TEST_F(TypingTarget, ADialogOfTheSameProgramGetsTheRest) {
  const ::Window target =
      start_gtk(target_, "Target", target_out(), {"--dialog-on", "|", "--dialog-out", dialog_out().string()});
  ASSERT_NE(target, 0u);
  const std::string text = "before the dialog|" + ideographs(600);
  start_typing(text);
  const auto typed = done();
  ASSERT_TRUE(typed.ok()) << typed.error();
  const bool whole = eventually([&] { return read_file(target_out()) + read_file(dialog_out()) == text; });
  EXPECT_TRUE(whole) << "window: " << read_file(target_out()) << "\ndialog: " << read_file(dialog_out());
  EXPECT_FALSE(read_file(dialog_out()).empty());
  expect_nothing_reached_the_other();
}

}  // namespace
