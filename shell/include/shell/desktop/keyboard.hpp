#pragma once
// Typing text and pressing keys on X11 through XTest, into whichever window
// has the keyboard focus. Characters the keyboard map lacks are bound for
// the call to keycodes that have no symbols, and the map is restored after.
// Used from the automation worker thread only (the connection is not shared
// across threads).
#include <optional>
#include <string_view>
#include <vector>

#include "shell/desktop/x11.hpp"
#include "shell/result.hpp"

namespace shell::desktop {

enum Modifier : unsigned { modifier_shift = 1u, modifier_control = 2u, modifier_alt = 4u };

class Keyboard {
 public:
  explicit Keyboard(x11::Connection& x);

  // Types UTF-8 `text` into the window that has the keyboard focus, exactly.
  // "\n" (and "\r\n" or "\r") is Return, "\t" is Tab. Invalid UTF-8 or a
  // character that cannot be typed fails the call before any key is sent.
  Result<void> type_text(std::string_view text);

  // Presses and releases the key of `keysym` while `modifiers` (Modifier
  // bits) are held. A lock key (Caps Lock) toggles the lock as the user
  // had it.
  Result<void> press(unsigned long keysym, unsigned modifiers);

 private:
  x11::Connection& x_;
};

// The keysyms that type `text`, one for each character (a "\r\n" pair is one
// Return), or why it cannot be typed: the code point for ASCII and Latin-1,
// the Unicode keysym (0x01000000 + code point) above. A character whose key
// programs would read as another key (the start of a compose sequence) is
// refused with its code point. Needs no display.
Result<std::vector<unsigned long>> keysyms_for_text(std::string_view text);

// The X keysym for a macOS virtual key code given as decimal text ("36" ->
// Return), or nothing for an unknown code. Only ASCII digits are accepted
// (leading zeros included: "036" is 36); signs, spaces and the empty text
// are not codes.
std::optional<unsigned long> keysym_for_mac_key_code(std::string_view code);

}  // namespace shell::desktop
