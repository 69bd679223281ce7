/*
 * Backs the Tray service with GTK status icons. TrayComponent registers a StatusIcons that keeps
 * one Icon per created id. Each Icon owns its GtkStatusIcon and a popup menu built from a Menu.
 * Activated menu items emit a menu event with their id through the Application, and button presses
 * and releases become TrayIconEvents stamped with the icon's id and passed to the options'
 * on_event. Both are dropped once the Application is gone.
 */
#include <gtk/gtk.h>

#include <map>

#include "shell/menu.hpp"

// The status icon is the XEmbed system tray's way in; newer desktops show
// it through their own bridges.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace shell {
namespace {

// Signal handlers hold a raw pointer to this; the unique_ptr in the map keeps its address fixed
// for as long as the entry lives.
struct Icon {
  std::string id;
  GtkStatusIcon* status = nullptr;
  GtkWidget* menu = nullptr;
  TrayOptions options;
  std::weak_ptr<Application> app;
  // Label and enabled flag of each non-separator item, in menu order, as menu_texts reports them.
  std::vector<std::pair<std::string, bool>> texts;
};

// The ref_sink gives the caller one strong reference to the menu, dropped when set_menu replaces
// it or the StatusIcons is destroyed.
GtkWidget* build_menu(Icon& icon, const Menu& menu, std::vector<std::pair<std::string, bool>>& texts) {
  GtkWidget* widget = gtk_menu_new();
  for (const auto& item : menu) {
    GtkWidget* entry = nullptr;
    if (item.kind == MenuItem::Kind::separator) {
      entry = gtk_separator_menu_item_new();
    } else {
      entry = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(entry, item.enabled);
      texts.emplace_back(item.text, item.enabled);
      // The id is stored on the widget and freed with it, so the single shared handler can tell
      // the items apart.
      g_object_set_data_full(G_OBJECT(entry), "zovrin-id", g_strdup(item.id.c_str()), g_free);
      // The unary plus turns the captureless lambda into a plain function pointer for G_CALLBACK.
      g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* self, gpointer data) {
                         auto* owner = static_cast<Icon*>(data);
                         std::string id = static_cast<const char*>(g_object_get_data(G_OBJECT(self), "zovrin-id"));
                         if (auto app = owner->app.lock()) app->emit_menu_event(id);
                       }),
                       &icon);
    }
    gtk_widget_show(entry);
    gtk_menu_shell_append(GTK_MENU_SHELL(widget), entry);
  }
  g_object_ref_sink(widget);
  return widget;
}

void send(Icon* icon, TrayIconEvent event) {
  // Whatever id the caller set is replaced by the icon's own.
  event.id = icon->id;
  auto app = icon->app.lock();
  if (app && icon->options.on_event) icon->options.on_event(*app, event);
}

// GDK numbers the left button 1 and the right 3; every other number is reported as middle.
TrayIconEvent::Button button_of(guint button) {
  return button == 1   ? TrayIconEvent::Button::left
         : button == 3 ? TrayIconEvent::Button::right
                       : TrayIconEvent::Button::middle;
}

gboolean on_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  auto* icon = static_cast<Icon*>(data);
  TrayIconEvent e;
  // GTK delivers a double click as an extra event after the single presses. The menu below opens
  // only on a plain left press.
  e.kind = event->type == GDK_2BUTTON_PRESS ? TrayIconEvent::Kind::double_click : TrayIconEvent::Kind::click;
  e.button = button_of(event->button);
  e.state = TrayIconEvent::State::down;
  send(icon, e);
  if (event->type == GDK_BUTTON_PRESS && event->button == 1 && icon->options.menu_on_left_click && icon->menu)
    gtk_menu_popup_at_pointer(GTK_MENU(icon->menu), reinterpret_cast<GdkEvent*>(event));
  // FALSE lets GTK go on handling the press, so popup-menu still fires for right clicks.
  return FALSE;
}

gboolean on_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  TrayIconEvent e;
  e.button = button_of(event->button);
  e.state = TrayIconEvent::State::up;
  send(static_cast<Icon*>(data), e);
  return FALSE;
}

void on_popup(GtkStatusIcon* status, guint button, guint time, gpointer data) {
  auto* icon = static_cast<Icon*>(data);
  if (icon->menu)
    gtk_menu_popup(GTK_MENU(icon->menu), nullptr, nullptr, gtk_status_icon_position_menu, status, button, time);
}

class StatusIcons final : public Tray {
 public:
  explicit StatusIcons(std::weak_ptr<Application> app) : app_(std::move(app)) {}
  StatusIcons(const StatusIcons&) = delete;
  StatusIcons& operator=(const StatusIcons&) = delete;
  // Drops the references that build_menu and gtk_status_icon_new_from_pixbuf gave.
  ~StatusIcons() override {
    for (auto& [id, icon] : icons_) {
      if (icon->menu) g_object_unref(icon->menu);
      if (icon->status) g_object_unref(icon->status);
    }
  }

  Result<std::string> create(const TrayOptions& options) override {
    const Image& image = options.icon;
    // The pixel buffer must be exactly width × height × 4 bytes; a 16×16 icon needs 1024. A zero
    // width is refused.
    if (!image.width || image.rgba.size() != std::size_t{image.width} * image.height * 4)
      return Error{"the tray icon needs RGBA pixels of its width and height"};
    auto icon = std::make_unique<Icon>();
    // Ids count up from "tray-1" and are never reused within one StatusIcons.
    icon->id = "tray-" + std::to_string(++count_);
    icon->options = options;
    icon->app = app_;
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                 static_cast<int>(image.height), static_cast<int>(image.width * 4), nullptr, nullptr);
    icon->status = gtk_status_icon_new_from_pixbuf(pixbuf);
    // The status icon keeps its own reference to the pixbuf.
    g_object_unref(pixbuf);
    gtk_status_icon_set_tooltip_text(icon->status, options.tooltip.c_str());
    gtk_status_icon_set_title(icon->status, options.tooltip.c_str());
    icon->menu = build_menu(*icon, options.menu, icon->texts);
    g_signal_connect(icon->status, "button-press-event", G_CALLBACK(on_press), icon.get());
    g_signal_connect(icon->status, "button-release-event", G_CALLBACK(on_release), icon.get());
    g_signal_connect(icon->status, "popup-menu", G_CALLBACK(on_popup), icon.get());
    gtk_status_icon_set_visible(icon->status, TRUE);
    // The id is copied before the Icon is moved into the map.
    std::string id = icon->id;
    icons_.emplace(id, std::move(icon));
    return id;
  }

  Result<void> set_menu(const std::string& id, const Menu& menu) override {
    auto it = icons_.find(id);
    if (it == icons_.end()) return Error{"no tray icon " + id};
    std::vector<std::pair<std::string, bool>> texts;
    // The old menu is released only after the new one is built and stored in its place.
    GtkWidget* widget = build_menu(*it->second, menu, texts);
    if (it->second->menu) g_object_unref(it->second->menu);
    it->second->menu = widget;
    it->second->texts = std::move(texts);
    return {};
  }

  bool menu_open(const std::string& id) const override {
    auto it = icons_.find(id);
    // Mapped means the menu is on screen now.
    return it != icons_.end() && it->second->menu && gtk_widget_get_mapped(it->second->menu);
  }

  std::optional<std::array<int, 4>> geometry(const std::string& id) const override {
    auto it = icons_.find(id);
    GdkRectangle area{};
    // A position exists only while a tray has embedded the icon.
    if (it == icons_.end() || !gtk_status_icon_is_embedded(it->second->status) ||
        !gtk_status_icon_get_geometry(it->second->status, nullptr, &area, nullptr))
      return std::nullopt;
    return std::array<int, 4>{area.x, area.y, area.width, area.height};
  }

  std::vector<std::pair<std::string, bool>> menu_texts(const std::string& id) const override {
    auto it = icons_.find(id);
    return it == icons_.end() ? std::vector<std::pair<std::string, bool>>{} : it->second->texts;
  }

 private:
  std::weak_ptr<Application> app_;
  std::map<std::string, std::unique_ptr<Icon>> icons_;
  int count_ = 0;
};

class TrayComponent final : public Component {
 public:
  std::string_view name() const override { return "tray"; }
  Result<void> initialize(Application& app) override {
    // StatusIcons keeps the application only weakly.
    app.manage<Tray>(std::make_shared<StatusIcons>(app.handle()));
    return {};
  }
};

}  // namespace

std::shared_ptr<Component> make_tray_component() { return std::make_shared<TrayComponent>(); }

}  // namespace shell

G_GNUC_END_IGNORE_DEPRECATIONS
