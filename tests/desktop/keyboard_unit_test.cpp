// Keyboard rules that need no display: macOS key codes and text decoding.
#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/desktop/keyboard.hpp"

namespace {

using shell::desktop::keysym_for_mac_key_code;
using shell::desktop::keysyms_for_text;

struct MacCode {
  const char* code;
  unsigned long keysym;
};

// Carbon's kVK_ constants, by value.
const MacCode mac_codes[] = {
    {"0", XK_a},
    {"1", XK_s},
    {"2", XK_d},
    {"3", XK_f},
    {"4", XK_h},
    {"5", XK_g},
    {"6", XK_z},
    {"7", XK_x},
    {"8", XK_c},
    {"9", XK_v},
    {"11", XK_b},
    {"12", XK_q},
    {"13", XK_w},
    {"14", XK_e},
    {"15", XK_r},
    {"16", XK_y},
    {"17", XK_t},
    {"18", XK_1},
    {"19", XK_2},
    {"20", XK_3},
    {"21", XK_4},
    {"22", XK_6},
    {"23", XK_5},
    {"24", XK_equal},
    {"25", XK_9},
    {"26", XK_7},
    {"27", XK_minus},
    {"28", XK_8},
    {"29", XK_0},
    {"30", XK_bracketright},
    {"31", XK_o},
    {"32", XK_u},
    {"33", XK_bracketleft},
    {"34", XK_i},
    {"35", XK_p},
    {"37", XK_l},
    {"38", XK_j},
    {"39", XK_apostrophe},
    {"40", XK_k},
    {"41", XK_semicolon},
    {"42", XK_backslash},
    {"43", XK_comma},
    {"44", XK_slash},
    {"45", XK_n},
    {"46", XK_m},
    {"47", XK_period},
    {"50", XK_grave},
    {"36", XK_Return},
    {"48", XK_Tab},
    {"49", XK_space},
    {"51", XK_BackSpace},
    {"53", XK_Escape},
    {"117", XK_Delete},
    {"115", XK_Home},
    {"119", XK_End},
    {"116", XK_Prior},
    {"121", XK_Next},
    {"123", XK_Left},
    {"124", XK_Right},
    {"125", XK_Down},
    {"126", XK_Up},
    {"122", XK_F1},
    {"120", XK_F2},
    {"99", XK_F3},
    {"118", XK_F4},
    {"96", XK_F5},
    {"97", XK_F6},
    {"98", XK_F7},
    {"100", XK_F8},
    {"101", XK_F9},
    {"109", XK_F10},
    {"103", XK_F11},
    {"111", XK_F12},
    {"105", XK_F13},
    {"107", XK_F14},
    {"113", XK_F15},
    {"106", XK_F16},
    {"64", XK_F17},
    {"79", XK_F18},
    {"80", XK_F19},
    {"90", XK_F20},
    {"82", XK_KP_0},
    {"83", XK_KP_1},
    {"84", XK_KP_2},
    {"85", XK_KP_3},
    {"86", XK_KP_4},
    {"87", XK_KP_5},
    {"88", XK_KP_6},
    {"89", XK_KP_7},
    {"91", XK_KP_8},
    {"92", XK_KP_9},
    {"65", XK_KP_Decimal},
    {"67", XK_KP_Multiply},
    {"69", XK_KP_Add},
    {"75", XK_KP_Divide},
    {"76", XK_KP_Enter},
    {"78", XK_KP_Subtract},
    {"81", XK_KP_Equal},
    {"71", XK_Clear},
    {"55", XK_Super_L},
    {"54", XK_Super_R},
    {"56", XK_Shift_L},
    {"60", XK_Shift_R},
    {"58", XK_Alt_L},
    {"61", XK_Alt_R},
    {"59", XK_Control_L},
    {"62", XK_Control_R},
    {"57", XK_Caps_Lock},
    {"114", XK_Help},
    {"10", XK_section},
    {"72", XF86XK_AudioRaiseVolume},
    {"73", XF86XK_AudioLowerVolume},
    {"74", XF86XK_AudioMute},
};

TEST(MacKeyCode, EveryCodeOfTheTableGivesItsKeysym) {
  for (const MacCode& c : mac_codes) {
    const auto keysym = keysym_for_mac_key_code(c.code);
    ASSERT_TRUE(keysym.has_value()) << "code " << c.code;
    EXPECT_EQ(*keysym, c.keysym) << "code " << c.code;
  }
}

TEST(MacKeyCode, LeadingZerosAreTheSameNumber) {
  EXPECT_EQ(keysym_for_mac_key_code("036"), XK_Return);
  EXPECT_EQ(keysym_for_mac_key_code("00"), XK_a);
}

TEST(MacKeyCode, TextThatIsNotAKnownCodeGivesNothing) {
  for (const char* code : {"",           " 36",  "36 ", "3 6",  "+36",  "-1",
                           "0x24",       "36.0", "٣٦",  "\t36", "36\n", "99999999999999999999999",
                           "4294967332",  // 2^32 + 36 must not wrap to 36
                           "52",         "63",   "66",  "127",  "128",  "256",
                           "65536"}) {
    EXPECT_FALSE(keysym_for_mac_key_code(code).has_value()) << "\"" << code << "\"";
  }
}

TEST(TextKeysyms, CharactersMapToTheirKeysyms) {
  struct Case {
    std::string text;
    std::vector<unsigned long> keysyms;
  };
  const Case cases[] = {
      {"", {}},
      {"aA \"'\\", {XK_a, XK_A, XK_space, XK_quotedbl, XK_apostrophe, XK_backslash}},
      // Return, not Linefeed: toolkits drop Linefeed.
      {"a\nb", {XK_a, XK_Return, XK_b}},
      {"\t", {XK_Tab}},
      {"a\r\nb", {XK_a, XK_Return, XK_b}},
      {"\r\r\n\n", {XK_Return, XK_Return, XK_Return}},
      {"\xC3\x80\xC3\xA9", {XK_Agrave, XK_eacute}},  // ÀÉ
      // Above Latin-1 the Unicode keysym, also where an old named one
      // exists (EuroSign, permille, approximate, horizconnector): programs
      // read those differently.
      {"\xC3\xBF\xC4\x80", {XK_ydiaeresis, 0x1000100}},                             // ÿĀ
      {"\xE2\x82\xAC", {0x10020AC}},                                                // €
      {"\xE2\x80\xB0\xE2\x88\xBC\xE2\x94\x80", {0x1002030, 0x100223C, 0x1002500}},  // ‰∼─
      {"\xE4\xB8\xAD", {0x1004E2D}},                                                // 中
      {"\xF0\x9F\x98\x80", {0x101F600}},                                            // 😀
      {"\xF4\x8F\xBF\xBD", {0x110FFFD}},                                            // last plane
      {"\xC2\xA0", {XK_nobreakspace}},
      // Beside the keys that programs read as compose keys.
      {"\xEF\xB9\x8F\xEF\xBC\x9F\xEF\xBC\xA1\xDE\xAD", {0x100FE4F, 0x100FF1F, 0x100FF21, 0x10007AD}},
  };
  for (const Case& c : cases) {
    const auto keysyms = keysyms_for_text(c.text);
    ASSERT_TRUE(keysyms.ok()) << c.text << ": " << keysyms.error();
    EXPECT_EQ(*keysyms, c.keysyms) << c.text;
  }
}

TEST(TextKeysyms, InvalidOrUntypableTextIsRefusedWithTheReason) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"ab\xFF", "the text is not valid UTF-8 (at byte 2)"},
      {"\x80", "the text is not valid UTF-8 (at byte 0)"},   // lone continuation
      {"a\xC3", "the text is not valid UTF-8 (at byte 1)"},  // cut short
      {"\xC3\x28", "the text is not valid UTF-8 (at byte 0)"},
      {"\xC0\xAF", "the text is not valid UTF-8 (at byte 0)"},          // overlong '/'
      {"\xE0\x80\xAF", "the text is not valid UTF-8 (at byte 0)"},      // overlong
      {"\xED\xA0\x80", "the text is not valid UTF-8 (at byte 0)"},      // surrogate
      {"\xF4\x90\x80\x80", "the text is not valid UTF-8 (at byte 0)"},  // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", "the text is not valid UTF-8 (at byte 0)"},
      {std::string("a\0b", 3), "cannot type the control character U+0000"},
      {"\x1B[A", "cannot type the control character U+001B"},
      {"\x7F", "cannot type the control character U+007F"},
      {"\xC2\x85", "cannot type the control character U+0085"},
      {"\xEF\xBF\xBE", "cannot type the character U+FFFE"},  // noncharacters
      {"a\xEF\xB7\x90", "cannot type the character U+FDD0"},
      {"\xF4\x8F\xBF\xBF", "cannot type the character U+10FFFF"},
      // Keys that GTK or Xlib would read as a compose key: a dead key or
      // Multi_key by the low 16 bits of the keysym (GTK), a compose
      // sequence of the locale's own (U+FEF5 is "لآ" to Xlib).
      {"a\xEF\xB9\x90", "cannot type the character U+FE50: programs read its key as another key"},
      {"\xEF\xBA\x8C", "cannot type the character U+FE8C: programs read its key as another key"},
      {"\xEF\xBC\xA0", "cannot type the character U+FF20: programs read its key as another key"},
      {"\xDE\xAE", "cannot type the character U+07AE: programs read its key as another key"},
      {"\xF0\xA0\x9E\xAE", "cannot type the character U+207AE: programs read its key as another key"},
      {"\xEF\xBB\xB5", "cannot type the character U+FEF5: programs read its key as another key"},
  };
  for (const Case& c : cases) {
    const auto keysyms = keysyms_for_text(c.text);
    ASSERT_FALSE(keysyms.ok()) << c.error;
    EXPECT_EQ(keysyms.error(), c.error);
  }
}

}  // namespace
