// What needs no display: text to keysyms, macOS key codes to keysyms.
#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "shell/desktop/keyboard.hpp"

namespace shell::desktop {

namespace {

// The code point of the well-formed UTF-8 sequence at s[pos], and its
// length; 0 as length when the bytes there are ill-formed.
std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t c;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
    c = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    c = b0 & 0x0Fu;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    c = b0 & 0x07u;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {0, 0};
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (pos + i >= s.size()) return {0, 0};
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if (b < lo || b > hi) return {0, 0};
    lo = 0x80;
    hi = 0xBF;
    c = (c << 6) | (b & 0x3Fu);
  }
  return {c, need};
}

constexpr unsigned long unicode_keysym_base = 0x01000000;

std::string code_point_name(char32_t c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
  return buffer;
}

// The compose tables that programs read keys through: Xlib's input method
// uses the locale's (or the user's own), GTK one built from en_US.UTF-8's.
class ComposeTables {
 public:
  static ComposeTables& get() {
    static ComposeTables* tables = new ComposeTables;  // lives as long as the process
    return *tables;
  }

  // Whether `keysym` begins a sequence (the program holds the key back) or
  // is one whole (the program puts other text in its place).
  bool begins_sequence(xkb_keysym_t keysym) {
    std::lock_guard lock(mutex_);
    for (xkb_compose_state* state : states_) {
      xkb_compose_state_reset(state);
      xkb_compose_state_feed(state, keysym);
      if (xkb_compose_state_get_status(state) != XKB_COMPOSE_NOTHING) return true;
    }
    return false;
  }

 private:
  ComposeTables() {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
    if (!context) return;
    xkb_context_set_log_level(context, XKB_LOG_LEVEL_CRITICAL);
    const char* locale = nullptr;
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* value = std::getenv(name);
      if (value && *value) {
        locale = value;
        break;
      }
    }
    for (const char* name : {locale ? locale : "C", "en_US.UTF-8"}) {
      if (xkb_compose_table* table = xkb_compose_table_new_from_locale(context, name, XKB_COMPOSE_COMPILE_NO_FLAGS)) {
        if (xkb_compose_state* state = xkb_compose_state_new(table, XKB_COMPOSE_STATE_NO_FLAGS))
          states_.push_back(state);
        xkb_compose_table_unref(table);
      }
    }
    xkb_context_unref(context);
  }

  std::mutex mutex_;
  std::vector<xkb_compose_state*> states_;
};

// Whether programs read the Unicode keysym `keysym` as another key. GTK 3
// looks key values up in its compose table and tests them for dead keys by
// their low 16 bits only: U+FF20 (0x0100FF20) is Multi_key to it, U+07AE
// Greek_accentdieresis, U+FE50..U+FE8C dead keys, and each swallows the
// key after it.
bool read_as_another_key(unsigned long keysym) {
  const auto low = static_cast<xkb_keysym_t>(keysym & 0xFFFFu);
  if (low >= XK_dead_grave && low <= XK_dead_greek) return true;
  ComposeTables& tables = ComposeTables::get();
  return tables.begins_sequence(static_cast<xkb_keysym_t>(keysym)) || tables.begins_sequence(low);
}

// Carbon's kVK_ constants (HIToolbox Events.h): the ANSI keys by their US
// meaning, and the keys that are the same on every layout.
struct MacKey {
  unsigned code;
  unsigned long keysym;
};
constexpr std::array mac_keys{
    MacKey{0x00, XK_a},
    MacKey{0x01, XK_s},
    MacKey{0x02, XK_d},
    MacKey{0x03, XK_f},
    MacKey{0x04, XK_h},
    MacKey{0x05, XK_g},
    MacKey{0x06, XK_z},
    MacKey{0x07, XK_x},
    MacKey{0x08, XK_c},
    MacKey{0x09, XK_v},
    MacKey{0x0A, XK_section},
    MacKey{0x0B, XK_b},
    MacKey{0x0C, XK_q},
    MacKey{0x0D, XK_w},
    MacKey{0x0E, XK_e},
    MacKey{0x0F, XK_r},
    MacKey{0x10, XK_y},
    MacKey{0x11, XK_t},
    MacKey{0x12, XK_1},
    MacKey{0x13, XK_2},
    MacKey{0x14, XK_3},
    MacKey{0x15, XK_4},
    MacKey{0x16, XK_6},
    MacKey{0x17, XK_5},
    MacKey{0x18, XK_equal},
    MacKey{0x19, XK_9},
    MacKey{0x1A, XK_7},
    MacKey{0x1B, XK_minus},
    MacKey{0x1C, XK_8},
    MacKey{0x1D, XK_0},
    MacKey{0x1E, XK_bracketright},
    MacKey{0x1F, XK_o},
    MacKey{0x20, XK_u},
    MacKey{0x21, XK_bracketleft},
    MacKey{0x22, XK_i},
    MacKey{0x23, XK_p},
    MacKey{0x24, XK_Return},
    MacKey{0x25, XK_l},
    MacKey{0x26, XK_j},
    MacKey{0x27, XK_apostrophe},
    MacKey{0x28, XK_k},
    MacKey{0x29, XK_semicolon},
    MacKey{0x2A, XK_backslash},
    MacKey{0x2B, XK_comma},
    MacKey{0x2C, XK_slash},
    MacKey{0x2D, XK_n},
    MacKey{0x2E, XK_m},
    MacKey{0x2F, XK_period},
    MacKey{0x30, XK_Tab},
    MacKey{0x31, XK_space},
    MacKey{0x32, XK_grave},
    MacKey{0x33, XK_BackSpace},
    MacKey{0x35, XK_Escape},
    MacKey{0x36, XK_Super_R},
    MacKey{0x37, XK_Super_L},
    MacKey{0x38, XK_Shift_L},
    MacKey{0x39, XK_Caps_Lock},
    MacKey{0x3A, XK_Alt_L},
    MacKey{0x3B, XK_Control_L},
    MacKey{0x3C, XK_Shift_R},
    MacKey{0x3D, XK_Alt_R},
    MacKey{0x3E, XK_Control_R},
    MacKey{0x40, XK_F17},
    MacKey{0x41, XK_KP_Decimal},
    MacKey{0x43, XK_KP_Multiply},
    MacKey{0x45, XK_KP_Add},
    MacKey{0x47, XK_Clear},
    MacKey{0x48, XF86XK_AudioRaiseVolume},
    MacKey{0x49, XF86XK_AudioLowerVolume},
    MacKey{0x4A, XF86XK_AudioMute},
    MacKey{0x4B, XK_KP_Divide},
    MacKey{0x4C, XK_KP_Enter},
    MacKey{0x4E, XK_KP_Subtract},
    MacKey{0x4F, XK_F18},
    MacKey{0x50, XK_F19},
    MacKey{0x51, XK_KP_Equal},
    MacKey{0x52, XK_KP_0},
    MacKey{0x53, XK_KP_1},
    MacKey{0x54, XK_KP_2},
    MacKey{0x55, XK_KP_3},
    MacKey{0x56, XK_KP_4},
    MacKey{0x57, XK_KP_5},
    MacKey{0x58, XK_KP_6},
    MacKey{0x59, XK_KP_7},
    MacKey{0x5A, XK_F20},
    MacKey{0x5B, XK_KP_8},
    MacKey{0x5C, XK_KP_9},
    MacKey{0x60, XK_F5},
    MacKey{0x61, XK_F6},
    MacKey{0x62, XK_F7},
    MacKey{0x63, XK_F3},
    MacKey{0x64, XK_F8},
    MacKey{0x65, XK_F9},
    MacKey{0x67, XK_F11},
    MacKey{0x69, XK_F13},
    MacKey{0x6A, XK_F16},
    MacKey{0x6B, XK_F14},
    MacKey{0x6D, XK_F10},
    MacKey{0x6F, XK_F12},
    MacKey{0x71, XK_F15},
    MacKey{0x72, XK_Help},
    MacKey{0x73, XK_Home},
    MacKey{0x74, XK_Prior},
    MacKey{0x75, XK_Delete},
    MacKey{0x76, XK_F4},
    MacKey{0x77, XK_End},
    MacKey{0x78, XK_F2},
    MacKey{0x79, XK_Next},
    MacKey{0x7A, XK_F1},
    MacKey{0x7B, XK_Left},
    MacKey{0x7C, XK_Right},
    MacKey{0x7D, XK_Down},
    MacKey{0x7E, XK_Up},
};
static_assert(std::is_sorted(mac_keys.begin(), mac_keys.end(),
                             [](const MacKey& a, const MacKey& b) { return a.code < b.code; }));

}  // namespace

Result<std::vector<unsigned long>> keysyms_for_text(std::string_view text) {
  std::vector<unsigned long> keysyms;
  keysyms.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto [c, length] = decode(text, pos);
    if (length == 0) return Error{"the text is not valid UTF-8 (at byte " + std::to_string(pos) + ")"};
    pos += length;
    if (c == '\r' && pos < text.size() && text[pos] == '\n') ++pos;  // one line break
    if (c == '\n' || c == '\r') {
      keysyms.push_back(XK_Return);  // not Linefeed: toolkits ignore that key
      continue;
    }
    if (c == '\t') {
      keysyms.push_back(XK_Tab);
      continue;
    }
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return Error{"cannot type the control character " + code_point_name(c)};
    // Noncharacters have no keysym.
    if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFEu) == 0xFFFEu)
      return Error{"cannot type the character " + code_point_name(c)};
    // ASCII and Latin-1 keysyms are the code points themselves. Above them
    // the Unicode keysym: the old named ones (permille, approximate...) are
    // read differently by different programs, some drop them, some give
    // another character.
    if (c < 0x100) {
      keysyms.push_back(c);
      continue;
    }
    const unsigned long keysym = unicode_keysym_base | c;
    if (read_as_another_key(keysym))
      return Error{"cannot type the character " + code_point_name(c) + ": programs read its key as another key"};
    keysyms.push_back(keysym);
  }
  return keysyms;
}

std::optional<unsigned long> keysym_for_mac_key_code(std::string_view code) {
  if (code.empty() || !std::all_of(code.begin(), code.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(code.data(), code.data() + code.size(), value);
  if (error != std::errc{} || end != code.data() + code.size()) return std::nullopt;  // too large
  const auto found = std::lower_bound(mac_keys.begin(), mac_keys.end(), value,
                                      [](const MacKey& key, unsigned v) { return key.code < v; });
  if (found == mac_keys.end() || found->code != value) return std::nullopt;
  return found->keysym;
}

}  // namespace shell::desktop
