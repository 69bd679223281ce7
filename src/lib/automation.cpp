#include "zovrin/automation.hpp"

#include <algorithm>
#include <array>

#include "zovrin/script.hpp"

namespace zovrin {

namespace {

constexpr std::string_view keystroke_prefix = "tell application \"System Events\" to keystroke \"";
constexpr std::string_view key_code_prefix = "tell application \"System Events\" to key code \"";
constexpr std::array<std::string_view, 4> modifier_names = {"command", "control", "option", "shift"};

std::string keystroke_script(std::string_view text) {
  std::string script(keystroke_prefix);
  script += escape_applescript_string(text);
  script += '"';
  return script;
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

}  // namespace

std::string escape_applescript_string(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  std::string quoted;
  quoted.reserve(escaped.size());
  for (char c : escaped) {
    if (c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted;
}

shell::Result<std::vector<std::string>> modifier_down_items(const std::vector<std::string>& modifiers) {
  std::vector<std::string> items;
  items.reserve(modifiers.size());
  for (const auto& name : modifiers) {
    auto lower = ascii_lower(name);
    if (std::find(modifier_names.begin(), modifier_names.end(), lower) == modifier_names.end()) {
      return shell::Error{"unknown modifier \"" + name + "\": expected command, control, option or shift"};
    }
    items.push_back(std::move(lower) + " down");
  }
  return items;
}

shell::Result<std::string> get_frontmost_app() { return run_script(FRONTMOST_APP_SCRIPT); }
shell::Result<std::string> get_active_window_title() { return run_script(ACTIVE_WINDOW_TITLE_SCRIPT); }
shell::Result<std::string> get_running_apps() { return run_script(RUNNING_APPS_SCRIPT); }
shell::Result<std::string> get_browser_tab() { return run_script(BROWSER_TAB_SCRIPT); }

shell::Result<std::string> type_text(const std::string& text) { return run_script(keystroke_script(text)); }

shell::Result<std::string> press_key(const std::string& key, const std::vector<std::string>& modifiers) {
  if (modifiers.empty()) return run_script(keystroke_script(key));
  auto items = modifier_down_items(modifiers);
  if (!items) return shell::Error{items.error()};
  std::string script(key_code_prefix);
  script += escape_applescript_string(key);
  script += "\" using {";
  for (std::size_t i = 0; i < items->size(); ++i) {
    if (i > 0) script += ", ";
    script += (*items)[i];
  }
  script += '}';
  return run_script(script);
}

shell::Result<std::string> activate_app(const std::string& name) {
  std::string script = "tell application \"";
  script += escape_applescript_string(name);
  script += "\" to activate";
  return run_script(script);
}

shell::Result<std::string> run_applescript(const std::string& script) { return run_script(script); }

shell::Result<void> open_url(const shell::AppHandle& /*app*/, const std::string& url) { return open_in_browser(url); }

}  // namespace zovrin
