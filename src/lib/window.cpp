#include "zovrin/window.hpp"

#include <glib.h>

#include <exception>
#include <thread>

#include "zovrin/config/app_configuration.hpp"
#include "zovrin/config/build_settings.hpp"
#include "zovrin/script.hpp"

namespace zovrin {

namespace {

// Scheme and lower-case host as the address parser gives them.
struct Parsed {
  std::string scheme;
  std::string host;
};

bool parse(std::string_view url, Parsed& out) {
  std::string text(url);
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) return false;
  out.scheme = g_uri_get_scheme(uri);
  if (const char* host = g_uri_get_host(uri)) {
    char* lower = g_ascii_strdown(host, -1);
    out.host = lower;
    g_free(lower);
  }
  g_uri_unref(uri);
  return true;
}

}  // namespace

bool navigation_permitted(std::string_view url) {
  Parsed p;
  if (!parse(url, p)) return false;
  if (p.scheme == "https" && p.host == config::settings::web_host) return true;
  if (p.scheme == "https" && p.host == config::settings::signin_host) return true;
  if (p.scheme == "http" && p.host == "localhost") return true;
  return p.scheme == "about";
}

bool allow_navigation(std::string_view url) {
  if (navigation_permitted(url)) return true;
  // With no thread to start (process or memory limits), this hand-off is
  // dropped; the navigation stays refused either way, and nothing is thrown
  // into the webview's signal that asked.
  try {
    std::thread(hand_off_navigation, std::string(url)).detach();
  } catch (const std::exception&) {
  }
  return false;
}

void hand_off_navigation(std::string url) { (void)open_in_browser(url); }

shell::WindowOptions main_window_options(const std::string& bridge_script) {
  shell::WindowOptions options;
  options.label = std::string(main_window_label);
  options.url = config::dashboard_url();
  options.title = "Zovrin";
  options.width = 1280;
  options.height = 860;
  options.min_width = 900;
  options.min_height = 600;
  options.visible = true;
  options.title_hidden = true;
  options.initialization_script = bridge_script;
  options.on_navigation = allow_navigation;
  options.permits = navigation_permitted;
  return options;
}

}  // namespace zovrin
