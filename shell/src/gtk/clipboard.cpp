/*
 * Gives the application a Clipboard state over the display's CLIPBOARD selection and does text
 * reads and writes without nested main loops. A read hands a heap-held handler to GTK's
 * asynchronous request; on_text takes ownership of it and calls it once, with the text or an
 * empty-clipboard error. A write makes the clipboard's owner data a heap copy of the text:
 * give_text serves it to each request, and drop_text deletes it when ownership ends.
 */
#include "shell/clipboard.hpp"

#include <gtk/gtk.h>

#include "shell/app.hpp"

namespace shell {
namespace {

void on_text(GtkClipboard*, const gchar* text, gpointer data) {
  std::unique_ptr<Clipboard::TextHandler> done(static_cast<Clipboard::TextHandler*>(data));
  if (text)
    (*done)(std::string(text));
  else
    (*done)(Error{std::string(clipboard_empty_message)});
}

void give_text(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
  const auto* text = static_cast<const std::string*>(data);
  gtk_selection_data_set_text(selection, text->data(), static_cast<gint>(text->size()));
}

void drop_text(GtkClipboard*, gpointer data) { delete static_cast<std::string*>(data); }

class ClipboardComponent final : public Component {
 public:
  std::string_view name() const override { return "clipboard-manager"; }
  Result<void> initialize(Application& app) override {
    GdkDisplay* display = gdk_display_get_default();
    // Without a default display the Clipboard holds null, and both read_text and write_text then
    // answer with the unsupported message.
    GtkClipboard* clipboard = display ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
    app.manage(std::make_shared<Clipboard>(clipboard));
    return {};
  }
};

}  // namespace

void Clipboard::read_text(TextHandler done) const {
  if (!clipboard_) return done(Error{std::string(clipboard_unsupported_message)});
  // gtk_clipboard_wait_for_text would spin a nested main loop inside the
  // page call; the request answers from the loop instead.
  gtk_clipboard_request_text(clipboard_, on_text, new TextHandler(std::move(done)));
}

Result<void> Clipboard::write_text(const std::string& text) const {
  if (!clipboard_) return Error{std::string(clipboard_unsupported_message)};
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  auto* owned = new std::string(text);
  const gboolean taken =
      gtk_clipboard_set_with_data(clipboard_, targets, static_cast<guint>(count), give_text, drop_text, owned);
  gtk_target_table_free(targets, count);
  if (!taken) {
    // GTK did not take ownership, so drop_text will never run for this copy and it is freed here
    // instead.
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
