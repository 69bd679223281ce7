// File dialogs, answered through the keyboard as a user would. Runs alone:
// it needs the keyboard focus of the virtual display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>

#include "harness.hpp"

using e2e::Harness;
using e2e::Json;

namespace {

std::string settle(const std::string& expression) {
  return "try { return {ok: await (" + expression + ")}; } catch (e) { return {err: e}; }";
}

e2e::Options local_only() {
  return {{{"/page.html", "<!DOCTYPE html><html><body><p>local</p></body></html>"}}, false, {}};
}

// Starts a page call that waits for a dialog; answer() reads how it settled.
void ask(Harness& h, const std::string& expression) {
  auto r = h.call("window.dialogAnswer = (async () => { " + settle(expression) + " })(); return true;");
  ASSERT_TRUE(r.ok) << r.error;
}

Json answer(Harness& h) {
  auto r = h.call("return await window.dialogAnswer;");
  EXPECT_TRUE(r.ok) << r.error;
  return r.value;
}

// The toolkit's file chooser shown for the page, or null.
GtkWindow* shown_chooser(const std::string& title) {
  GtkWindow* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* l = windows; l; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    const char* t = gtk_window_get_title(w);
    if (GTK_IS_FILE_CHOOSER_DIALOG(w) && t && title == t && gtk_widget_get_mapped(GTK_WIDGET(w))) found = w;
  }
  g_list_free(windows);
  return found;
}

void press(Harness& h, const std::string& keys) {
  EXPECT_EQ(e2e::run_tool(h, {"sh", "-c", "xdotool " + keys}).status, 0) << keys;
}

// Waits for the chooser to be on screen and gives it the keyboard focus of
// the display, as a click on it would; the keys that follow go to it.
GtkWindow* focused_chooser(Harness& h, const std::string& title) {
  GtkWindow* chooser = nullptr;
  if (!h.run_until([&] { return (chooser = shown_chooser(title)) != nullptr; }, 20)) return nullptr;
  press(h, "search --sync --onlyvisible --name '^" + title + "$' windowfocus --sync %1");
  if (!h.run_until([&] { return gtk_window_has_toplevel_focus(chooser); })) return nullptr;
  return chooser;
}

}  // namespace

namespace {

TEST(Dialogs, OpenReturnsTheChosenPathAndCancelGivesNull) {
  Harness h(local_only());
  h.load(e2e::local_url("/page.html"));
  std::string file = h.temp_dir() + "/picked file.txt";
  std::fclose(std::fopen(file.c_str(), "w"));

  ask(h, "__ZOVRIN_NATIVE__.openFileDialog({title: 'Pick one'})");
  GtkWindow* chooser = focused_chooser(h, "Pick one");
  ASSERT_TRUE(chooser);
  // Ctrl+L opens the location entry and gives it the focus; keys that
  // reach it before it is on screen (realized) are dropped, even the
  // releases of Ctrl+L.
  press(h, "keydown ctrl+l");
  auto entry = [&] { return gtk_window_get_focus(chooser); };
  bool entry_shown = h.run_until([&] { return GTK_IS_ENTRY(entry()) && gtk_widget_get_mapped(entry()); });
  press(h, "keyup ctrl+l");
  ASSERT_TRUE(entry_shown);
  press(h, "type --delay 5 '" + file + "'");
  ASSERT_TRUE(h.run_until([&] { return GTK_IS_ENTRY(entry()) && gtk_entry_get_text(GTK_ENTRY(entry())) == file; }));
  // Return in the entry presses Open, which the chooser makes sensitive only
  // once it has taken in the typed location (a moment after the last key).
  GtkWidget* open = gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(open);
  ASSERT_TRUE(h.run_until([&] { return gtk_widget_is_sensitive(open); }));
  press(h, "key Return");
  EXPECT_EQ(answer(h), (Json{{"ok", file}}));

  ask(h, "__ZOVRIN_NATIVE__.saveFileDialog({title: 'Save it', defaultPath: 'x.txt'})");
  ASSERT_TRUE(focused_chooser(h, "Save it"));
  press(h, "key Escape");
  EXPECT_EQ(answer(h), (Json{{"ok", nullptr}}));

  auto r = h.call(settle("__ZOVRIN__.core.invoke('plugin:dialog|open', 'not options')"));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(
      r.value,
      (Json{{"err", "invalid args `options` for command `plugin:dialog|open`: expected a map of dialog options"}}));
}

}  // namespace
