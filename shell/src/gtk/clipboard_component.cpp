#include <gtk/gtk.h>

#include <climits>

#include "shell/app.hpp"
#include "shell/clipboard.hpp"

namespace shell {
namespace {

// Targets whose bytes are the page's text exactly; the older text forms
// are converted by GTK for programs that ask only for them.
enum TargetKind : guint { exact_utf8 = 1, converted_text = 2 };

GdkAtom utf8_target() { return gdk_atom_intern_static_string("UTF8_STRING"); }

// The text as UTF-8 that JSON can carry: NUL and every valid character
// stay, each byte that starts no valid character becomes U+FFFD.
std::string as_utf8(const char* bytes, std::size_t length) {
  std::string text;
  text.reserve(length);
  while (length > 0) {
    const gchar* end = bytes;
    g_utf8_validate_len(bytes, length, &end);
    const auto valid = static_cast<std::size_t>(end - bytes);
    text.append(bytes, valid);
    bytes += valid;
    length -= valid;
    if (length == 0) break;
    if (*bytes == '\0')
      text.push_back('\0');
    else
      text.append("\xEF\xBF\xBD");
    ++bytes;
    --length;
  }
  return text;
}

void on_text(GtkClipboard*, const gchar* text, gpointer data) {
  std::unique_ptr<Clipboard::TextHandler> done(static_cast<Clipboard::TextHandler*>(data));
  if (text)
    (*done)(std::string(text));
  else
    (*done)(Error{std::string(clipboard_empty_message)});
}

void on_utf8(GtkClipboard* clipboard, GtkSelectionData* selection, gpointer data) {
  std::unique_ptr<Clipboard::TextHandler> done(static_cast<Clipboard::TextHandler*>(data));
  gint length = -1;
  const guchar* bytes = gtk_selection_data_get_data_with_length(selection, &length);
  if (length >= 0 && gtk_selection_data_get_data_type(selection) == utf8_target() &&
      gtk_selection_data_get_format(selection) == 8)
    return (*done)(as_utf8(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)));
  // An owner that offers only older forms (Latin-1 STRING, COMPOUND_TEXT):
  // GTK's text request converts those.
  gtk_clipboard_request_text(clipboard, on_text, done.release());
}

void give_text(GtkClipboard*, GtkSelectionData* selection, guint kind, gpointer data) {
  const auto* text = static_cast<const std::string*>(data);
  if (kind == exact_utf8)
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(text->data()), static_cast<gint>(text->size()));
  else
    gtk_selection_data_set_text(selection, text->data(), static_cast<gint>(text->size()));
}

void drop_text(GtkClipboard*, gpointer data) { delete static_cast<std::string*>(data); }

class ClipboardComponent final : public Component {
 public:
  std::string_view name() const override { return "clipboard-manager"; }
  Result<void> initialize(Application& app) override {
    GdkDisplay* display = gdk_display_get_default();
    GtkClipboard* clipboard = display ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
    app.manage(std::make_shared<Clipboard>(clipboard));
    return {};
  }

  // The page's clipboard text: read_text answers the text, write_text {text}
  // answers null; the same texts and errors as the application's own
  // clipboard commands.
  bool handle(std::string_view command, PageCall& call) override {
    if (command != "read_text" && command != "write_text") return false;
    auto clipboard = call.app ? call.app->state<Clipboard>() : nullptr;
    if (!clipboard) {
      std::move(call.reply).reject(std::string(clipboard_unsupported_message));
      return true;
    }
    if (command == "read_text") {
      auto reply = std::make_shared<Reply>(std::move(call.reply));
      clipboard->read_text([reply](Result<std::string> text) {
        if (text)
          std::move(*reply).resolve(std::move(*text));
        else
          std::move(*reply).reject(text.error());
      });
      return true;
    }
    auto text = take_text(call, "text");
    if (!text) {
      std::move(call.reply).reject(text.error());
      return true;
    }
    if (auto written = clipboard->write_text(*text); !written)
      std::move(call.reply).reject(written.error());
    else
      std::move(call.reply).resolve(nullptr);
    return true;
  }
};

}  // namespace

void Clipboard::read_text(TextHandler done) const {
  if (!clipboard_) return done(Error{std::string(clipboard_unsupported_message)});
  // The bytes of the UTF-8 target with their length: GTK's text request
  // would rewrite line ends and stop at the first NUL. A request answers
  // from the main loop; a wait would spin a nested loop inside the page call.
  gtk_clipboard_request_contents(clipboard_, utf8_target(), on_utf8, new TextHandler(std::move(done)));
}

Result<void> Clipboard::write_text(const std::string& text) const {
  if (!clipboard_) return Error{std::string(clipboard_unsupported_message)};
  if (text.size() > static_cast<std::size_t>(INT_MAX))
    return Error{std::string(clipboard_unknown_error_prefix) + "text too large"};
  static const GtkTargetEntry targets[] = {
      {const_cast<gchar*>("UTF8_STRING"), 0, exact_utf8},
      {const_cast<gchar*>("text/plain;charset=utf-8"), 0, exact_utf8},
      {const_cast<gchar*>("COMPOUND_TEXT"), 0, converted_text},
      {const_cast<gchar*>("TEXT"), 0, converted_text},
      {const_cast<gchar*>("STRING"), 0, converted_text},
      {const_cast<gchar*>("text/plain"), 0, converted_text},
  };
  auto* owned = new std::string(text);
  const gboolean taken =
      gtk_clipboard_set_with_data(clipboard_, targets, G_N_ELEMENTS(targets), give_text, drop_text, owned);
  if (!taken) {
    delete owned;
    return Error{std::string(clipboard_unknown_error_prefix) + "gtk_clipboard_set_with_data returned false"};
  }
  // Lets a clipboard manager keep the text when the application quits
  // (GTK stores it at shutdown); storing now would spin a nested loop.
  gtk_clipboard_set_can_store(clipboard_, nullptr, 0);
  return {};
}

std::shared_ptr<Component> make_clipboard_component() { return std::make_shared<ClipboardComponent>(); }

}  // namespace shell
