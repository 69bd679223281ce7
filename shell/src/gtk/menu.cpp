/*
 * Turns a shell Menu into a GMenu model shown as the GTK menu bar. Ordinary items go through one
 * string-targeted app action to the application's menu events, and standard items go through
 * another to built-in desktop behaviour. set_app_menu checks that the top level holds only
 * submenus, builds the model with fill_model, replaces both actions and gives each existing window
 * a bar. Both handlers share one state (application handle, standard-item lookup, About name),
 * kept alive by the application.
 */
#include "shell/menu.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>

#include "gobject_ptr.hpp"

namespace shell {
namespace {

// "CmdOrCtrl+Shift+," as GTK writes it: "<Primary><Shift>comma".
std::string gtk_accelerator(const std::string& text) {
  std::string out, part;
  std::size_t start = 0;
  while (true) {
    // The search starts at start+1, so a '+' at a part's start is a key, not a separator. For
    // example, "Ctrl++" splits into "Ctrl" and "+". Every part but the last becomes a modifier,
    // unknown ones are dropped, and the last part is the key.
    std::size_t plus = text.find('+', start + 1);
    part = text.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    if (plus == std::string::npos) break;
    if (part == "CmdOrCtrl" || part == "CommandOrControl" || part == "Ctrl" || part == "Control")
      out += "<Primary>";
    else if (part == "Shift")
      out += "<Shift>";
    else if (part == "Alt" || part == "Option")
      out += "<Alt>";
    else if (part == "Super" || part == "Cmd" || part == "Command")
      out += "<Super>";
    start = plus + 1;
  }
  // A single character is lowered and mapped to its GDK key name, so "S" gives "s" and "," gives
  // "comma". Longer parts such as "F5" pass as written, as does a character without a key name.
  if (part.size() == 1) {
    guint key = gdk_unicode_to_keyval(static_cast<guint32>(g_ascii_tolower(part[0])));
    const char* name = gdk_keyval_name(key);
    out += name ? name : part;
  } else {
    out += part;
  }
  return out;
}

// Fallback text for a standard item given no text of its own.
const char* standard_label(MenuItem::Predefined p) {
  using P = MenuItem::Predefined;
  switch (p) {
    case P::about:
      return "About";
    case P::hide:
      return "Hide";
    case P::hide_others:
      return "Hide Others";
    case P::show_all:
      return "Show All";
    case P::undo:
      return "Undo";
    case P::redo:
      return "Redo";
    case P::cut:
      return "Cut";
    case P::copy:
      return "Copy";
    case P::paste:
      return "Paste";
    case P::select_all:
      return "Select All";
    case P::minimize:
      return "Minimize";
    case P::maximize:
      return "Maximize";
    case P::close_window:
      return "Close Window";
  }
  return "";
}

// Prefers the focused window; failing that, the first visible window in label order; otherwise
// null. Minimize, Maximize, Close and the About dialog's parent all use this choice.
GtkWindow* active_window(Application& app) {
  for (const auto& label : app.window_labels())
    if (auto w = app.get_window(label); w && w->gtk_window() && gtk_window_is_active(w->gtk_window()))
      return w->gtk_window();
  for (const auto& label : app.window_labels())
    if (auto w = app.get_window(label); w && w->is_visible()) return w->gtk_window();
  return nullptr;
}

// The webview of the window chosen above, found by matching GtkWindow pointers; null when no
// window qualifies.
WebKitWebView* active_webview(Application& app) {
  GtkWindow* window = active_window(app);
  for (const auto& label : app.window_labels())
    if (auto w = app.get_window(label); w && w->gtk_window() == window) return w->webview();
  return nullptr;
}

// What the standard items do on a Linux desktop.
void run_standard(Application& app, MenuItem::Predefined p, const std::string& about_name) {
  using P = MenuItem::Predefined;
  switch (p) {
    case P::about: {
      GtkWidget* dialog = gtk_about_dialog_new();
      gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(dialog), about_name.c_str());
      gtk_window_set_transient_for(GTK_WINDOW(dialog), active_window(app));
      // The dialog destroys itself on any response, including being closed.
      g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
      gtk_widget_show(dialog);
      return;
    }
    case P::hide:
      for (const auto& label : app.window_labels())
        if (auto w = app.get_window(label)) w->hide();
      return;
    case P::hide_others:
      // Other applications' windows are not ours to hide on Linux.
      return;
    case P::show_all:
      for (const auto& label : app.window_labels())
        if (auto w = app.get_window(label)) w->show();
      return;
    case P::minimize:
      if (auto* w = active_window(app)) gtk_window_iconify(w);
      return;
    case P::maximize:
      if (auto* w = active_window(app)) gtk_window_maximize(w);
      return;
    case P::close_window:
      // A close request: the window's own handlers decide what closing means.
      if (auto* w = active_window(app)) gtk_window_close(w);
      return;
    default:
      break;
  }
  // Only the edit items get here, so the final else stands for select_all. They act on the chosen
  // window's page and do nothing without one.
  WebKitWebView* view = active_webview(app);
  if (!view) return;
  const char* command = p == P::undo    ? WEBKIT_EDITING_COMMAND_UNDO
                        : p == P::redo  ? WEBKIT_EDITING_COMMAND_REDO
                        : p == P::cut   ? WEBKIT_EDITING_COMMAND_CUT
                        : p == P::copy  ? WEBKIT_EDITING_COMMAND_COPY
                        : p == P::paste ? WEBKIT_EDITING_COMMAND_PASTE
                                        : WEBKIT_EDITING_COMMAND_SELECT_ALL;
  webkit_web_view_execute_editing_command(view, command);
}

// Reached by both action handlers through a raw pointer. The application is held weakly, so a
// handler that runs after the application is gone does nothing.
struct AppMenuState {
  std::weak_ptr<Application> app;
  std::map<std::string, MenuItem::Predefined> standard;  // action target -> item
  std::string about_name;
};

// Items collect in a section until a separator. flush appends a section only when it has items, so
// leading, trailing or doubled separators leave no empty section. Submenus recurse with the same
// state, so standard items at any depth share one lookup.
void fill_model(GMenu* model, const std::vector<MenuItem>& items, AppMenuState& state, GtkApplication* gtk_app) {
  GMenu* section = g_menu_new();
  auto flush = [&] {
    if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0)
      g_menu_append_section(model, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
    section = g_menu_new();
  };
  for (const auto& item : items) {
    switch (item.kind) {
      case MenuItem::Kind::separator:
        flush();
        break;
      case MenuItem::Kind::submenu: {
        GMenu* sub = g_menu_new();
        fill_model(sub, item.items, state, gtk_app);
        g_menu_append_submenu(section, item.text.c_str(), G_MENU_MODEL(sub));
        g_object_unref(sub);
        break;
      }
      case MenuItem::Kind::item: {
        GMenuItem* entry = g_menu_item_new(item.text.c_str(), nullptr);
        // Disabled items point at an action that is not among those added here, which GTK shows as
        // insensitive. The item's id is the target later passed to the menu event.
        g_menu_item_set_action_and_target_value(entry, item.enabled ? "app.menu-item" : "app.menu-disabled",
                                                g_variant_new_string(item.id.c_str()));
        g_menu_append_item(section, entry);
        g_object_unref(entry);
        if (!item.accelerator.empty()) {
          // The shortcut is bound to the detailed action carrying this item's id; for example, id
          // "save" gives "app.menu-item('save')".
          std::string detailed = "app.menu-item('" + item.id + "')";
          std::string accel = gtk_accelerator(item.accelerator);
          const char* accels[] = {accel.c_str(), nullptr};
          gtk_application_set_accels_for_action(gtk_app, detailed.c_str(), accels);
        }
        break;
      }
      case MenuItem::Kind::predefined: {
        // The target is the enum's integer as text. If several About items exist, the last one's
        // text becomes the dialog's program name.
        std::string target = std::to_string(static_cast<int>(item.predefined));
        state.standard[target] = item.predefined;
        if (item.predefined == MenuItem::Predefined::about) state.about_name = item.text;
        std::string text = item.text.empty() ? standard_label(item.predefined) : item.text;
        GMenuItem* entry = g_menu_item_new(text.c_str(), nullptr);
        g_menu_item_set_action_and_target_value(entry, "app.menu-standard", g_variant_new_string(target.c_str()));
        g_menu_append_item(section, entry);
        g_object_unref(entry);
        break;
      }
    }
  }
  flush();
  g_object_unref(section);
}

void on_menu_item(GSimpleAction*, GVariant* parameter, gpointer data) {
  auto* state = static_cast<AppMenuState*>(data);
  if (auto app = state->app.lock()) app->emit_menu_event(g_variant_get_string(parameter, nullptr));
}

void on_menu_standard(GSimpleAction*, GVariant* parameter, gpointer data) {
  auto* state = static_cast<AppMenuState*>(data);
  auto app = state->app.lock();
  // Only targets present in this state's table run anything.
  auto it = state->standard.find(g_variant_get_string(parameter, nullptr));
  if (app && it != state->standard.end()) run_standard(*app, it->second, state->about_name);
}

}  // namespace

Result<void> set_app_menu(Application& app, const Menu& menu) {
  GApplication* gapp = g_application_get_default();
  // Fails before changing anything when the process has no default GApplication or it is not a
  // GtkApplication.
  if (!gapp || !GTK_IS_APPLICATION(gapp)) return Error{"no application to give a menu to"};
  GtkApplication* gtk_app = GTK_APPLICATION(gapp);
  auto state = std::make_shared<AppMenuState>();
  state->app = app.handle();
  GMenu* model = g_menu_new();
  for (const auto& top : menu) {
    // Checked before building, so a rejected menu leaves the current actions and bar as they were.
    if (top.kind != MenuItem::Kind::submenu) {
      g_object_unref(model);
      return Error{"the menu bar holds submenus only"};
    }
  }
  fill_model(model, menu, *state, gtk_app);
  // Re-installing replaces the actions and the model; the old ones go.
  g_action_map_remove_action(G_ACTION_MAP(gtk_app), "menu-item");
  g_action_map_remove_action(G_ACTION_MAP(gtk_app), "menu-standard");
  GSimpleAction* item = g_simple_action_new("menu-item", G_VARIANT_TYPE_STRING);
  // The handlers get the raw state pointer; it stays valid because the state is handed to the
  // application at the end.
  g_signal_connect(item, "activate", G_CALLBACK(on_menu_item), state.get());
  GSimpleAction* standard = g_simple_action_new("menu-standard", G_VARIANT_TYPE_STRING);
  g_signal_connect(standard, "activate", G_CALLBACK(on_menu_standard), state.get());
  g_action_map_add_action(G_ACTION_MAP(gtk_app), G_ACTION(item));
  g_action_map_add_action(G_ACTION_MAP(gtk_app), G_ACTION(standard));
  g_object_unref(item);
  g_object_unref(standard);
  gtk_application_set_menubar(gtk_app, G_MENU_MODEL(model));
  // Windows made before the menu get it now, in place of any older one.
  for (const auto& label : app.window_labels()) {
    auto window = app.get_window(label);
    // Only windows whose child is a box get a bar. Any menu bar already in the box is destroyed
    // first, so bars do not stack.
    GtkWidget* box = window && window->gtk_window() ? gtk_bin_get_child(GTK_BIN(window->gtk_window())) : nullptr;
    if (!box || !GTK_IS_BOX(box)) continue;
    GList* children = gtk_container_get_children(GTK_CONTAINER(box));
    for (GList* c = children; c; c = c->next)
      if (GTK_IS_MENU_BAR(c->data)) gtk_widget_destroy(GTK_WIDGET(c->data));
    g_list_free(children);
    GtkWidget* bar = gtk_menu_bar_new_from_model(G_MENU_MODEL(model));
    gtk_widget_show_all(bar);
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
    // Packed and then moved to index 0, so the bar sits above the page.
    gtk_box_reorder_child(GTK_BOX(box), bar, 0);
    // The page keeps its size: the window grows by the bar.
    int bar_height = 0, width = 0, height = 0;
    gtk_widget_get_preferred_height(bar, nullptr, &bar_height);
    gtk_window_get_size(window->gtk_window(), &width, &height);
    // For example, an 800x600 window with a 30-pixel bar becomes 800x630.
    gtk_window_resize(window->gtk_window(), width, height + bar_height);
  }
  // The menubar and the bars hold their own references to the model, so the builder's reference is
  // released.
  g_object_unref(model);
  app.manage(state);  // the actions' state lives with the application
  return {};
}

}  // namespace shell
