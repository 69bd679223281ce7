#pragma once
// What the tests of real browsers share: a private display (with a window
// manager), session bus and accessibility bus with accessibility on, a
// temporary folder for pages and profile, the browser in a process group of
// its own, and a look of our own at the accessibility tree to act on the
// browser and watch it.
#include <atspi/atspi-constants.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/desktop/browser_tab.hpp"
#include "support/desktop_session.hpp"

namespace browser_test {

namespace fs = std::filesystem;

// Our own look at the accessibility tree, to act on a browser and watch it.
class Look {
 public:
  explicit Look(const std::string& address) {
    GError* error = nullptr;
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    bus_ = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &error);
    if (!bus_) {
      std::string message = error->message;
      g_error_free(error);
      throw std::runtime_error(message);
    }
  }
  ~Look() { g_object_unref(bus_); }
  Look(const Look&) = delete;
  Look& operator=(const Look&) = delete;

  using Ref = std::pair<std::string, std::string>;

  // The first window of the application of this name, if it is on the desktop.
  std::optional<Ref> frame_of(const std::string& application) {
    for (const Ref& app : children({"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"})) {
      if (name(app) != application) continue;
      for (const Ref& child : children(app))
        if (role(child) == ATSPI_ROLE_FRAME) return child;
    }
    return std::nullopt;
  }

  bool has_state(const Ref& object, AtspiStateType state) {
    GVariant* reply = call(object, "org.a11y.atspi.Accessible", "GetState", nullptr, "(au)");
    if (!reply) return false;
    GVariantIter* words = nullptr;
    g_variant_get(reply, "(au)", &words);
    guint32 word = 0;
    bool set = false;
    for (guint index = 0; g_variant_iter_next(words, "u", &word); ++index)
      if (index == static_cast<guint>(state) / 32) set = (word >> (static_cast<guint>(state) % 32) & 1u) != 0;
    g_variant_iter_free(words);
    g_variant_unref(reply);
    return set;
  }

  // The tab whose name begins with this title in a window of the
  // application of this name, looked for outside the pages.
  std::optional<Ref> tab(const std::string& application, const std::string& title) {
    std::deque<std::pair<Ref, int>> queue;
    for (const Ref& app : children({"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"}))
      if (name(app) == application) queue.emplace_back(app, 0);
    while (!queue.empty()) {
      auto [object, depth] = queue.front();
      queue.pop_front();
      for (const Ref& child : children(object)) {
        const std::uint32_t r = role(child);
        if (r == ATSPI_ROLE_PAGE_TAB && name(child).rfind(title, 0) == 0) return child;
        if (r != ATSPI_ROLE_DOCUMENT_WEB && depth < 10) queue.emplace_back(child, depth + 1);
      }
    }
    return std::nullopt;
  }

  bool act(const Ref& object) {
    GVariant* reply = call(object, "org.a11y.atspi.Action", "DoAction", g_variant_new("(i)", 0), "(b)");
    if (!reply) return false;
    gboolean done = FALSE;
    g_variant_get(reply, "(b)", &done);
    g_variant_unref(reply);
    return done;
  }

 private:
  GVariant* call(const Ref& object, const char* interface, const char* method, GVariant* args, const char* type) {
    return g_dbus_connection_call_sync(bus_, object.first.c_str(), object.second.c_str(), interface, method, args,
                                       G_VARIANT_TYPE(type), G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, nullptr);
  }
  std::vector<Ref> children(const Ref& object) {
    std::vector<Ref> list;
    GVariant* reply = call(object, "org.a11y.atspi.Accessible", "GetChildren", nullptr, "(a(so))");
    if (!reply) return list;
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(a(so))", &iter);
    const gchar* bus = nullptr;
    const gchar* path = nullptr;
    while (g_variant_iter_next(iter, "(&s&o)", &bus, &path)) list.emplace_back(bus, path);
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return list;
  }
  std::uint32_t role(const Ref& object) {
    GVariant* reply = call(object, "org.a11y.atspi.Accessible", "GetRole", nullptr, "(u)");
    std::uint32_t r = 0;
    if (reply) {
      g_variant_get(reply, "(u)", &r);
      g_variant_unref(reply);
    }
    return r;
  }
  std::string name(const Ref& object) {
    GVariant* reply = call(object, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.a11y.atspi.Accessible", "Name"), "(v)");
    if (!reply) return {};
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr) : "";
    g_variant_unref(value);
    g_variant_unref(reply);
    return text;
  }

  GDBusConnection* bus_ = nullptr;
};

using e2e::TempDir;

inline std::string text(const shell::Result<std::string>& reply) { return reply ? *reply : "error: " + reply.error(); }

inline std::string file_uri(const fs::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string text = uri;
  g_free(uri);
  return text;
}

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override { ::unsetenv("AT_SPI_BUS_ADDRESS"); }

  // Starts the browser with a home of its own, on our display only.
  void start_browser(std::vector<std::string> argv, std::vector<std::string> environment) {
    const fs::path home = dir_.path() / "home";
    fs::create_directories(home);
    for (std::string variable :
         {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
          "XDG_CACHE_HOME=" + (home / ".cache").string(), "XDG_DATA_HOME=" + (home / ".local").string(),
          std::string("GDK_BACKEND=x11"), std::string("WAYLAND_DISPLAY"), std::string("AT_SPI_BUS_ADDRESS")})
      environment.push_back(std::move(variable));
    browser_.start(argv, environment, dir_.path() / "browser.log");
  }

  // Asks until the reply is `expected` (the browser starts, loads, switches
  // tabs in its own time) and gives the last reply.
  std::string reply_once_it_is(const std::string& expected,
                               const std::vector<std::string>& names = shell::desktop::browser_names()) {
    std::string last;
    const auto asked = std::chrono::steady_clock::now();
    do {
      last = text(shell::desktop::browser_front_tab(names));
      if (last == expected) return last;
      if (browser_.ended()) break;
      g_usleep(100000);
    } while (std::chrono::steady_clock::now() < asked + std::chrono::seconds(60));
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - asked);
    ADD_FAILURE() << "still \"" << last << "\" after " << waited.count() << " s"
                  << (browser_.ended() ? ", the browser has ended" : "") << "; its output:\n"
                  << log();
    return last;
  }

  // The tab once the browser lists it under that title (a tab takes the
  // page's title when the page has loaded).
  std::optional<Look::Ref> tab_once_it_shows(Look& look, const std::string& application, const std::string& title) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
      if (auto found = look.tab(application, title)) return found;
      g_usleep(100000);
    } while (std::chrono::steady_clock::now() < give_up && !browser_.ended());
    ADD_FAILURE() << "no tab named \"" << title << "\"; the browser's output:\n" << log();
    return std::nullopt;
  }

  fs::path page(const std::string& file, const std::string& html) {
    const fs::path path = dir_.path() / file;
    std::ofstream(path) << html;
    return path;
  }

  // The end of the browser's output, for failure messages.
  std::string log() const {
    std::ifstream in(dir_.path() / "browser.log");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all.size() > 3000 ? all.substr(all.size() - 3000) : all;
  }

  e2e::PrivateDisplay display_{true};
  e2e::PrivateBus bus_;
  e2e::AccessibilityBus a11y_{bus_};
  TempDir dir_;
  e2e::ProcessGroup browser_;
};

}  // namespace browser_test
