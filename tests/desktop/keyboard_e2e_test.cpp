// Typing and key presses into a real GTK text view on a private X server
// with a window manager; the fixture program writes what it holds to a file.
#include <gtest/gtest.h>  // before Xlib: its macros (None, Bool...) break gtest
// clang-format off
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XKB.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>
// clang-format on
#include <glib.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "shell/desktop/keyboard.hpp"
#include "shell/desktop/x11.hpp"
#include "support/desktop_session.hpp"
#include "support/program_bus.hpp"

namespace {

using namespace std::chrono_literals;
using shell::desktop::Keyboard;

using e2e::read_file;

std::vector<KeySym> keyboard_mapping(Display* display) {
  int min = 0, max = 0, per = 0;
  XDisplayKeycodes(display, &min, &max);
  KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(min), max - min + 1, &per);
  std::vector<KeySym> all(syms, syms + (max - min + 1) * per);
  XFree(syms);
  return all;
}

// What the X server handles, in its order, seen through the RECORD
// extension on connections of this watch's own: whether a key came after a
// change of the keyboard map since the watch began.
class KeyAfterMapChange {
 public:
  explicit KeyAfterMapChange(Display* display) {
    int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(display, &opcode, &event, &error, &major, &minor)) return;
    control_ = XOpenDisplay(DisplayString(display));
    data_ = XOpenDisplay(DisplayString(display));
    if (!control_ || !data_) return;
    XRecordRange* ranges[2] = {XRecordAllocRange(), XRecordAllocRange()};
    if (!ranges[0] || !ranges[1]) return;
    ranges[0]->device_events.first = ranges[0]->device_events.last = KeyPress;
    ranges[1]->ext_requests.ext_major.first = ranges[1]->ext_requests.ext_major.last =
        static_cast<unsigned char>(opcode);
    ranges[1]->ext_requests.ext_minor.first = ranges[1]->ext_requests.ext_minor.last = X_kbSetMap;
    XRecordClientSpec clients = XRecordAllClients;
    context_ = XRecordCreateContext(control_, 0, &clients, 1, ranges, 2);
    XFree(ranges[0]);
    XFree(ranges[1]);
    XSync(control_, False);
    if (context_ && !XRecordEnableContextAsync(data_, context_, on_data, reinterpret_cast<XPointer>(this)))
      context_ = 0;
  }
  ~KeyAfterMapChange() {
    if (context_) {
      XRecordDisableContext(control_, context_);
      XRecordFreeContext(control_, context_);
      XSync(control_, False);
    }
    if (data_) XCloseDisplay(data_);
    if (control_) XCloseDisplay(control_);
  }
  KeyAfterMapChange(const KeyAfterMapChange&) = delete;
  KeyAfterMapChange& operator=(const KeyAfterMapChange&) = delete;

  bool watching() const { return context_ != 0; }
  // Waits until a key has come after a change of the map; false when none
  // has within `limit` (a guard: the typing normally gets there at once).
  bool wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!seen_) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd connection{ConnectionNumber(data_), POLLIN, 0};
      ::poll(&connection, 1, static_cast<int>(left));
      XRecordProcessReplies(data_);
    }
    return true;
  }

 private:
  static void on_data(XPointer self, XRecordInterceptData* data) {
    auto& watch = *reinterpret_cast<KeyAfterMapChange*>(self);
    if (data->data_len > 0) {
      if (data->category == XRecordFromClient && data->data[1] == X_kbSetMap) watch.changed_ = true;
      if (data->category == XRecordFromServer && (data->data[0] & 0x7F) == KeyPress && watch.changed_)
        watch.seen_ = true;
    }
    XRecordFreeData(data);
  }

  Display* control_ = nullptr;
  Display* data_ = nullptr;  // RECORD's data comes on a connection of its own
  XRecordContext context_ = 0;
  bool changed_ = false;
  bool seen_ = false;
};

// Whether the process is stopped by a signal.
bool stopped(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
}

// A private X server with a window manager, and a program there that has
// the keyboard focus and writes all it has received to a file.
class KeyboardDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = std::make_unique<e2e::PrivateDisplay>(true);
    char pattern[] = "/tmp/zovrin-keyboard-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    out_ = dir_ / "content.txt";
    auto opened = shell::x11::Connection::open();
    ASSERT_TRUE(opened.ok()) << opened.error();
    x_ = std::move(*opened);
    keyboard_ = std::make_unique<Keyboard>(*x_);
  }

  void TearDown() override {
    keyboard_.reset();
    x_.reset();
    std::error_code ignored;
    e2e::fs::remove_all(dir_, ignored);
  }

  // Our GTK program: a text view, its whole content in the file.
  void start_gtk() {
    ::setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);  // no input method server in between
    const std::string id = target_.start({DESKTOP_FIXTURE, "--out", out_.string()}, true);
    ASSERT_FALSE(id.empty()) << "the fixture showed no window";
    window_ = std::stoul(id);
    wait_for_focus();
  }

  // xterm in UTF-8, its terminal raw, so that every byte it sends reaches
  // the file as it was sent. The shell names the window once the terminal
  // is raw: keys sent after that cannot be echoed or held back.
  void start_xterm() {
    const std::string script =
        "stty raw -echo && printf %s \"$WINDOWID\" > \"$1/id.tmp\" && mv \"$1/id.tmp\" \"$1/id\" && "
        "exec cat > \"$1/content.txt\"";
    target_.start({"env", "LC_ALL=C.UTF-8", "xterm", "-u8", "-e", "/bin/sh", "-c", script, "sh", dir_.string()}, false);
    const auto id_file = dir_ / "id";
    (void)e2e::wait_for([&] { return e2e::fs::exists(id_file); }, 10);
    const std::string id = read_file(id_file);
    ASSERT_FALSE(id.empty()) << "xterm did not start its shell";
    window_ = std::stoul(id);
    wait_for_focus();
  }

  Display* display() { return x_->display(); }

  bool encloses(::Window outer, ::Window inner) {
    for (::Window w = inner; w != 0 && w != x_->root();) {
      if (w == outer) return true;
      ::Window root = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(display(), w, &root, &parent, &children, &count)) return false;
      if (children) XFree(children);
      w = parent;
    }
    return false;
  }

  // Keys go to the focus window: wait until the window manager has given
  // it to the target's window, a window inside it or its top-level window.
  void wait_for_focus() {
    for (int i = 0; i < 1000; ++i) {
      ::Window focus = 0;
      int revert = 0;
      XGetInputFocus(display(), &focus, &revert);
      if (encloses(window_, focus) || encloses(focus, window_)) return;
      std::this_thread::sleep_for(10ms);
    }
    FAIL() << "the target's window never got the keyboard focus";
  }

  // The target's file once it equals `expected`, or what it held when it
  // stopped changing. The fixture rewrites its file after every burst of
  // characters, which can take long on a loaded machine.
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

  // Types `text` while the target is stopped: a program that reads its
  // events late. It goes on once a key has been sent after the typing
  // changed the map, so that the target has keys to read with a binding it
  // has not taken in yet.
  shell::Result<void> type_while_stopped(const std::string& text) {
    KeyAfterMapChange watch(display());
    if (!watch.watching()) return shell::Error{"the X server cannot show what it handles (RECORD)"};
    target_.signal(SIGSTOP);
    if (!e2e::wait_for([&] { return stopped(target_.pid()); }, 10)) return shell::Error{"the target did not stop"};
    shell::Result<void> typed;
    std::thread typing([&] { typed = keyboard_->type_text(text); });
    const bool late = watch.wait(30s);
    target_.signal(SIGCONT);
    typing.join();
    if (!late) return shell::Error{"no key came after a change of the map while the target was stopped"};
    return typed;
  }

  std::unique_ptr<e2e::PrivateDisplay> display_;
  e2e::fs::path dir_, out_;
  e2e::Child target_;
  unsigned long window_ = 0;
  std::unique_ptr<shell::x11::Connection> x_;
  std::unique_ptr<Keyboard> keyboard_;
};

// Typing into our GTK program.
class KeyboardTyping : public KeyboardDesktop {
 protected:
  void SetUp() override {
    KeyboardDesktop::SetUp();
    if (!HasFatalFailure()) start_gtk();
  }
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
  auto typed = type_while_stopped(text);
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

// A key that changes a lock keeps its effect: pressed twice it turns the
// lock on, then off again, with or without other keys held.
TEST_F(KeyboardTyping, LockKeysTurnTheirLockOnAndOff) {
  struct Case {
    KeySym keysym;
    unsigned modifiers;
  };
  const auto caps_lock = shell::desktop::keysym_for_mac_key_code("57");
  ASSERT_TRUE(caps_lock.has_value());
  const Case cases[] = {{*caps_lock, 0}, {*caps_lock, shell::desktop::modifier_shift}, {XK_Num_Lock, 0}};
  for (const Case& c : cases) {
    const unsigned lock = XkbKeysymToModifiers(display(), c.keysym);
    ASSERT_NE(lock, 0u) << XKeysymToString(c.keysym);
    ASSERT_EQ(locked_mods() & lock, 0u) << XKeysymToString(c.keysym);
    for (bool on : {true, false}) {
      ASSERT_TRUE(keyboard_->press(c.keysym, c.modifiers).ok());
      EXPECT_EQ((locked_mods() & lock) != 0, on) << XKeysymToString(c.keysym) << " with modifiers " << c.modifiers
                                                 << " pressed to turn it " << (on ? "on" : "off");
    }
  }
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

// Every printable character of whole Unicode blocks, typed at once, must
// reach a GTK program and xterm byte for byte: none dropped, none replaced.
// Most are on no keyboard map; many have an old named keysym as well, which
// programs read each in their own way. A character that cannot be typed is
// refused by its code point before anything is typed; only the last blocks
// hold such characters (keys that programs take for compose keys).
struct Block {
  const char* name;
  char32_t first, last;
  bool may_refuse = false;
};

const Block blocks[] = {
    {"latin_1", 0x00A0, 0x00FF},
    {"latin_extended_a", 0x0100, 0x017F},
    {"spacing_modifiers", 0x02B0, 0x02FF},
    {"greek", 0x0370, 0x03FF},
    {"cyrillic", 0x0400, 0x04FF},
    {"hebrew", 0x0590, 0x05FF},
    {"arabic", 0x0600, 0x06FF},
    {"thai", 0x0E00, 0x0E7F},
    {"latin_extended_additional", 0x1E00, 0x1EFF},
    {"general_punctuation", 0x2000, 0x206F},
    {"super_and_subscripts", 0x2070, 0x209F},
    {"currency", 0x20A0, 0x20CF},
    {"letterlike", 0x2100, 0x214F},
    {"number_forms", 0x2150, 0x218F},
    {"arrows", 0x2190, 0x21FF},
    {"math_operators", 0x2200, 0x22FF},
    {"technical", 0x2300, 0x23FF},
    {"box_drawing", 0x2500, 0x257F},
    {"block_elements", 0x2580, 0x259F},
    {"geometric_shapes", 0x25A0, 0x25FF},
    {"misc_symbols", 0x2600, 0x26FF},
    {"dingbats", 0x2700, 0x27BF},
    {"braille", 0x2800, 0x28FF},
    {"cjk_punctuation", 0x3000, 0x303F},
    {"katakana", 0x30A0, 0x30FF},
    {"hangul_jamo", 0x3130, 0x318F},
    {"math_alphanumerics", 0x1D400, 0x1D4FF},
    {"emoticons", 0x1F600, 0x1F64F},
    {"thaana", 0x0780, 0x07BF, true},
    {"small_forms_and_arabic_forms_b", 0xFE50, 0xFEFF, true},
    {"halfwidth_and_fullwidth", 0xFF00, 0xFFEF, true},
    {"cjk_extension_b_part", 0x20780, 0x207BF, true},
};

std::string printable_of(const Block& block) {
  std::string text;
  for (char32_t c = block.first; c <= block.last; ++c) {
    if (!g_unichar_isprint(static_cast<gunichar>(c))) continue;
    char utf8[8];
    text.append(utf8, static_cast<std::size_t>(g_unichar_to_utf8(static_cast<gunichar>(c), utf8)));
  }
  return text;
}

std::vector<char32_t> code_points(const std::string& text) {
  std::vector<char32_t> points;
  for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) points.push_back(g_utf8_get_char_validated(p, -1));
  return points;
}

// The characters that went missing and those that arrived in their place.
std::string difference(const std::string& expected, const std::string& got) {
  std::vector<char32_t> missing = code_points(expected), extra = code_points(got);
  std::sort(missing.begin(), missing.end());
  std::sort(extra.begin(), extra.end());
  std::vector<char32_t> lost, added;
  std::set_difference(missing.begin(), missing.end(), extra.begin(), extra.end(), std::back_inserter(lost));
  std::set_difference(extra.begin(), extra.end(), missing.begin(), missing.end(), std::back_inserter(added));
  std::ostringstream out;
  out << std::hex << std::uppercase << "missing:";
  for (char32_t c : lost) out << " U+" << static_cast<unsigned>(c);
  out << "; arrived instead:";
  for (char32_t c : added) out << " U+" << static_cast<unsigned>(c);
  return out.str();
}

void PrintTo(const Block& b, std::ostream* out) { *out << b.name; }

enum class Target { gtk, xterm };
void PrintTo(Target t, std::ostream* out) { *out << (t == Target::gtk ? "gtk" : "xterm"); }

class TypesWholeBlocks : public KeyboardDesktop, public ::testing::WithParamInterface<std::tuple<Target, Block>> {};

TEST_P(TypesWholeBlocks, IntoTheProgramByteForByte) {
  const auto& [target, block] = GetParam();
  if (target == Target::gtk)
    start_gtk();
  else
    start_xterm();
  ASSERT_FALSE(HasFatalFailure());
  std::string text = printable_of(block);
  ASSERT_FALSE(text.empty());
  const auto mapping_before = keyboard_mapping(display());
  // Refused characters leave the text one by one. Keys arrive in order: had
  // a refused call typed anything, it would stand in front of the text.
  std::vector<std::string> refused;
  for (;;) {
    const auto typed = keyboard_->type_text(text);
    if (typed.ok()) break;
    const std::string& error = typed.error();
    const auto at = error.find("U+");
    ASSERT_NE(at, std::string::npos) << error;
    const auto code = static_cast<gunichar>(std::stoul(error.substr(at + 2), nullptr, 16));
    char utf8[8];
    const std::string character(utf8, static_cast<std::size_t>(g_unichar_to_utf8(code, utf8)));
    const auto found = text.find(character);
    ASSERT_NE(found, std::string::npos) << error << ": not in the text";
    refused.push_back(error.substr(at, error.find_first_not_of("0123456789ABCDEF", at + 2) - at));
    text.erase(found, character.size());
  }
  if (!block.may_refuse) {
    EXPECT_TRUE(refused.empty()) << ::testing::PrintToString(refused);
  }
  RecordProperty("refused", ::testing::PrintToString(refused));
  const std::string got = content_once(text);
  EXPECT_EQ(got, text) << difference(text, got);
  EXPECT_EQ(keyboard_mapping(display()), mapping_before);
}

// The same into xterm, which answers no ping.
class XtermTyping : public KeyboardDesktop {
 protected:
  void SetUp() override {
    KeyboardDesktop::SetUp();
    if (!HasFatalFailure()) start_xterm();
  }
};

TEST_F(XtermTyping, AProgramThatReadsLateStillGetsEveryCharacter) {
  const std::string text = many_missing();
  auto typed = type_while_stopped(text);
  ASSERT_TRUE(typed.ok()) << typed.error();
  const std::string got = content_once(text);
  EXPECT_EQ(got, text) << difference(text, got);
}

INSTANTIATE_TEST_SUITE_P(Blocks, TypesWholeBlocks,
                         ::testing::Combine(::testing::Values(Target::gtk, Target::xterm), ::testing::ValuesIn(blocks)),
                         [](const ::testing::TestParamInfo<std::tuple<Target, Block>>& param) {
                           return std::string(std::get<0>(param.param) == Target::gtk ? "gtk_" : "xterm_") +
                                  std::get<1>(param.param).name;
                         });

}  // namespace
