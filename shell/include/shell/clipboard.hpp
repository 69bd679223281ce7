#pragma once
// Text on the desktop's clipboard (the CLIPBOARD selection), for the main
// thread. Registered as state of type Clipboard.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/result.hpp"

using GtkClipboard = struct _GtkClipboard;

namespace shell {

class Component;

inline constexpr std::string_view clipboard_empty_message =
    "The clipboard contents were not available in the requested format or the clipboard is empty.";
inline constexpr std::string_view clipboard_unsupported_message =
    "The selected clipboard is not supported with the current system configuration.";
inline constexpr std::string_view clipboard_unknown_error_prefix =
    "Unknown error while interacting with the clipboard: ";

class Clipboard {
 public:
  using TextHandler = std::function<void(Result<std::string>)>;

  // A null clipboard: the display has none, and every call fails so.
  explicit Clipboard(GtkClipboard* clipboard) : clipboard_(clipboard) {}

  // Asks the selection's owner for text and calls `done` from the main
  // loop once it answers, without a nested loop; the owner may be another
  // program, or this one. UTF-8 text comes byte for byte (line ends and NUL
  // included); a byte that is not UTF-8 reads as U+FFFD.
  void read_text(TextHandler done) const;
  // Takes the selection with `text` as its one text item, offered byte for
  // byte as UTF-8.
  Result<void> write_text(const std::string& text) const;

 private:
  GtkClipboard* clipboard_;
};

std::shared_ptr<Component> make_clipboard_component();

}  // namespace shell
