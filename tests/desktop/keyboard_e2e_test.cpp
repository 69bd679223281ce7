// Typing and key presses into a real GTK text view on a private X server
// with a window manager; the fixture program writes what it holds to a file.
#include <gtest/gtest.h>  // before Xlib: its macros (None, Bool...) break gtest
// clang-format off
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// clang-format on

#include <array>
#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/desktop/keyboard.hpp"
#include "shell/desktop/x11.hpp"
#include "support/desktop_session.hpp"

namespace {

using namespace std::chrono_literals;
using shell::desktop::Keyboard;

std::string read_file(const e2e::fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<KeySym> keyboard_mapping(Display* display) {
  int min = 0, max = 0, per = 0;
  XDisplayKeycodes(display, &min, &max);
  KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(min), max - min + 1, &per);
  std::vector<KeySym> all(syms, syms + (max - min + 1) * per);
  XFree(syms);
  return all;
}

class KeyboardTyping : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = std::make_unique<e2e::PrivateDisplay>(true);
    char pattern[] = "/tmp/zovrin-keyboard-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    out_ = dir_ / "content.txt";
    ::setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);  // no input method server in between
    const std::string id = fixture_.start({DESKTOP_FIXTURE, "--out", out_.string()}, true);
    ASSERT_FALSE(id.empty()) << "the fixture showed no window";
    window_ = std::stoul(id);
    auto opened = shell::x11::Connection::open();
    ASSERT_TRUE(opened.ok()) << opened.error();
    x_ = std::move(*opened);
    keyboard_ = std::make_unique<Keyboard>(*x_);
    wait_for_focus();
  }

  void TearDown() override {
    keyboard_.reset();
    x_.reset();
    std::error_code ignored;
    e2e::fs::remove_all(dir_, ignored);
  }

  Display* display() { return x_->display(); }

  // Keys go to the focus window: wait until the window manager has given
  // it to the fixture's window (or a window inside it).
  void wait_for_focus() {
    for (int i = 0; i < 1000; ++i) {
      ::Window focus = 0;
      int revert = 0;
      XGetInputFocus(display(), &focus, &revert);
      for (::Window w = focus; w != 0 && w != x_->root();) {
        if (w == window_) return;
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display(), w, &root, &parent, &children, &count)) break;
        if (children) XFree(children);
        w = parent;
      }
      std::this_thread::sleep_for(10ms);
    }
    FAIL() << "the fixture's window never got the keyboard focus";
  }

  // The text view's content once it equals `expected`, or what it held when
  // it stopped changing. The fixture rewrites its file after every
  // character, which can take long on a loaded machine.
  std::string content_once(const std::string& expected) {
    std::string content = read_file(out_);
    auto last_change = std::chrono::steady_clock::now();
    while (content != expected && std::chrono::steady_clock::now() - last_change < 15s) {
      std::this_thread::sleep_for(10ms);
      std::string now = read_file(out_);
      if (now != content) last_change = std::chrono::steady_clock::now();
      content = std::move(now);
    }
    return content;
  }

  KeyCode keycode(KeySym keysym) { return XKeysymToKeycode(display(), keysym); }

  void fake_key(KeySym keysym, bool down) {
    XTestFakeKeyEvent(display(), keycode(keysym), down ? True : False, CurrentTime);
    XSync(display(), False);
  }

  unsigned locked_mods() {
    XkbStateRec state{};
    XkbGetState(display(), XkbUseCoreKbd, &state);
    return state.locked_mods;
  }

  bool key_is_down(KeySym keysym) {
    std::array<char, 32> keys{};
    XQueryKeymap(display(), keys.data());
    const KeyCode code = keycode(keysym);
    return ((static_cast<unsigned>(static_cast<unsigned char>(keys[code / 8])) >> (code % 8)) & 1u) != 0;
  }

  std::unique_ptr<e2e::PrivateDisplay> display_;
  e2e::fs::path dir_, out_;
  e2e::Child fixture_;
  unsigned long window_ = 0;
  std::unique_ptr<shell::x11::Connection> x_;
  std::unique_ptr<Keyboard> keyboard_;
};

struct TextCase {
  const char* name;
  std::string text;
  std::string expected;
};
// Test names show the case's name, not its bytes.
void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

std::string thousand_ascii() {
  std::string text;
  unsigned state = 12345;
  while (text.size() < 1000) {
    state = state * 1103515245u + 12345u;
    const unsigned pick = (state >> 16) % 96;
    text += pick == 95 ? '\n' : static_cast<char>(' ' + pick);
  }
  return text;
}

// More characters missing from the keyboard map than it has spare keycodes,
// so that they are bound in several rounds, with ASCII between them.
std::string many_missing() {
  std::string text;
  const char* letters[] = {"α", "β", "γ", "δ", "ε", "ζ", "η", "θ", "ι", "κ", "λ", "μ", "ν", "ξ", "ο",
                           "π", "ρ", "σ", "τ", "υ", "φ", "χ", "ψ", "ω", "Α", "Β", "Γ", "Δ", "Ε", "Ζ",
                           "ж", "з", "и", "й", "к", "л", "м", "н", "о", "п", "Ж", "З", "И", "Й", "К",
                           "ø", "Ø", "ß", "ð", "Ð", "þ", "Þ", "æ", "Æ", "œ", "Œ", "ł", "Ł", "ñ", "Ñ"};
  for (int round = 0; round < 2; ++round) {
    for (const char* letter : letters) {
      text += letter;
      text += round == 0 ? "x" : "";
    }
  }
  return text;
}

class TypesExactly : public KeyboardTyping, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TypesExactly, AndRestoresTheKeyboardMap) {
  const TextCase& c = GetParam();
  const auto mapping_before = keyboard_mapping(display());
  const auto typed = keyboard_->type_text(c.text);
  ASSERT_TRUE(typed.ok()) << typed.error();
  EXPECT_EQ(content_once(c.expected), c.expected);
  EXPECT_EQ(keyboard_mapping(display()), mapping_before);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TypesExactly,
    ::testing::Values(
        TextCase{"quotes_and_backslashes", R"(He said "it's" C:\path\to\file & `x` <a> {b} [c] ~!@#$%^*()_+-=|;:,./?)",
                 R"(He said "it's" C:\path\to\file & `x` <a> {b} [c] ~!@#$%^*()_+-=|;:,./?)"},
        TextCase{"accents", "café naïve Grüße façade señor", "café naïve Grüße façade señor"},
        TextCase{"capitals_off_the_map", "ÀÉ ÀÉÎÕÜŸ àéîõüÿ", "ÀÉ ÀÉÎÕÜŸ àéîõüÿ"},
        TextCase{"emoji", "hi 😀 👍🏽 🚀!", "hi 😀 👍🏽 🚀!"},
        TextCase{"cjk", "日本語 中文 한국어", "日本語 中文 한국어"},
        TextCase{"newlines_and_tabs", "one\ntwo\tthree\r\nfour\rfive\n\n\tend", "one\ntwo\tthree\nfour\nfive\n\n\tend"},
        TextCase{"more_missing_characters_than_spare_keycodes", many_missing(), many_missing()},
        TextCase{"thousand_ascii_characters_in_order", thousand_ascii(), thousand_ascii()}),
    [](const ::testing::TestParamInfo<TextCase>& param) { return std::string(param.param.name); });

// A program that reads its events late (busy, or here stopped) must still
// read every key with the binding it was sent with, though the map changes
// several times meanwhile and is restored in the end.
TEST_F(KeyboardTyping, AProgramThatReadsLateStillGetsEveryCharacter) {
  const std::string text = many_missing();
  fixture_.signal(SIGSTOP);
  std::this_thread::sleep_for(100ms);
  shell::Result<void> typed;
  std::thread typing([&] { typed = keyboard_->type_text(text); });
  std::this_thread::sleep_for(1s);
  fixture_.signal(SIGCONT);
  typing.join();
  ASSERT_TRUE(typed.ok()) << typed.error();
  EXPECT_EQ(content_once(text), text);
}

TEST_F(KeyboardTyping, CapsLockDoesNotChangeTheTextAndStaysOn) {
  fake_key(XK_Caps_Lock, true);
  fake_key(XK_Caps_Lock, false);
  ASSERT_TRUE(locked_mods() & LockMask);
  const std::string text = "aA bB 1! àÀ éÉ";
  const auto typed = keyboard_->type_text(text);
  ASSERT_TRUE(typed.ok()) << typed.error();
  EXPECT_EQ(content_once(text), text);
  EXPECT_TRUE(locked_mods() & LockMask);
}

TEST_F(KeyboardTyping, AHeldShiftDoesNotChangeTheTextAndIsHeldAgainAfter) {
  fake_key(XK_Shift_L, true);
  const std::string text = "abc ABC 1! 'x' àÀ\n";
  const auto typed = keyboard_->type_text(text);
  ASSERT_TRUE(typed.ok()) << typed.error();
  EXPECT_EQ(content_once(text), text);
  EXPECT_TRUE(key_is_down(XK_Shift_L));
  fake_key(XK_Shift_L, false);
}

TEST_F(KeyboardTyping, NothingIsTypedWhenTheTextCannotBeTypedWhole) {
  const auto mapping_before = keyboard_mapping(display());
  for (const std::string& bad : {std::string("abc\xFF"), std::string("\xC3\xA9\xC3"), std::string("ok\x07")}) {
    const auto typed = keyboard_->type_text(bad);
    EXPECT_FALSE(typed.ok());
  }
  EXPECT_TRUE(keyboard_->type_text("").ok());
  EXPECT_FALSE(keyboard_->press(NoSymbol, 0).ok());
  EXPECT_FALSE(keyboard_->press(XK_a, 8).ok());
  // Keys arrive in order: had anything been sent before, it would be in
  // front of this.
  ASSERT_TRUE(keyboard_->type_text("done").ok());
  EXPECT_EQ(content_once("done"), "done");
  EXPECT_EQ(keyboard_mapping(display()), mapping_before);
}

TEST_F(KeyboardTyping, ReturnAndArrowKeysMoveThroughTheText) {
  ASSERT_TRUE(keyboard_->type_text("ac").ok());
  ASSERT_TRUE(keyboard_->press(XK_Left, 0).ok());
  ASSERT_TRUE(keyboard_->type_text("b").ok());
  ASSERT_TRUE(keyboard_->press(XK_End, 0).ok());
  ASSERT_TRUE(keyboard_->press(XK_Return, 0).ok());
  ASSERT_TRUE(keyboard_->type_text("d").ok());
  ASSERT_TRUE(keyboard_->press(XK_Up, 0).ok());
  ASSERT_TRUE(keyboard_->press(XK_Home, 0).ok());
  ASSERT_TRUE(keyboard_->type_text(">").ok());
  EXPECT_EQ(content_once(">abc\nd"), ">abc\nd");
}

TEST_F(KeyboardTyping, ModifiersAreHeldForTheKey) {
  ASSERT_TRUE(keyboard_->type_text("old text").ok());
  ASSERT_TRUE(keyboard_->press(XK_a, shell::desktop::modifier_control).ok());  // select all
  ASSERT_TRUE(keyboard_->type_text("abcd").ok());
  ASSERT_TRUE(keyboard_->press(XK_Left, shell::desktop::modifier_shift).ok());
  ASSERT_TRUE(keyboard_->press(XK_Left, shell::desktop::modifier_shift).ok());
  ASSERT_TRUE(keyboard_->type_text("X").ok());
  EXPECT_EQ(content_once("abX"), "abX");
}

TEST_F(KeyboardTyping, KeysOnTheShiftedLevelOrMissingFromTheMapArePressed) {
  const auto mapping_before = keyboard_mapping(display());
  ASSERT_TRUE(keyboard_->press(XK_A, 0).ok());
  ASSERT_TRUE(keyboard_->press(XK_b, shell::desktop::modifier_shift).ok());
  ASSERT_TRUE(keyboard_->press(XK_eacute, 0).ok());
  ASSERT_TRUE(keyboard_->press(0x1004E2D, 0).ok());  // 中
  EXPECT_EQ(content_once("ABé中"), "ABé中");
  EXPECT_EQ(keyboard_mapping(display()), mapping_before);
}

}  // namespace
