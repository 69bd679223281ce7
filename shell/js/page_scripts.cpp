#include "shell/page_scripts.hpp"

#include <array>
#include <cstddef>

// Linked in by zovrin_embed: each text runs from NAME to NAME_end.
#define ZOVRIN_PAGE_SCRIPT(name) extern "C" const unsigned char name[], name##_end[];
ZOVRIN_PAGE_SCRIPT(zovrin_js_core)
ZOVRIN_PAGE_SCRIPT(zovrin_js_autostart)
ZOVRIN_PAGE_SCRIPT(zovrin_js_clipboard)
ZOVRIN_PAGE_SCRIPT(zovrin_js_deep_link)
ZOVRIN_PAGE_SCRIPT(zovrin_js_dialog)
ZOVRIN_PAGE_SCRIPT(zovrin_js_global_shortcut)
ZOVRIN_PAGE_SCRIPT(zovrin_js_notification)
ZOVRIN_PAGE_SCRIPT(zovrin_js_os)
ZOVRIN_PAGE_SCRIPT(zovrin_js_shell)
ZOVRIN_PAGE_SCRIPT(zovrin_js_updater)
#undef ZOVRIN_PAGE_SCRIPT

namespace shell {
namespace {

std::string_view text(const unsigned char* begin, const unsigned char* end) {
  return {reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin)};
}

}  // namespace

std::span<const std::string_view> global_api_scripts() {
  static const std::array<std::string_view, 10> scripts{
      text(zovrin_js_core, zovrin_js_core_end),
      text(zovrin_js_autostart, zovrin_js_autostart_end),
      text(zovrin_js_clipboard, zovrin_js_clipboard_end),
      text(zovrin_js_deep_link, zovrin_js_deep_link_end),
      text(zovrin_js_dialog, zovrin_js_dialog_end),
      text(zovrin_js_global_shortcut, zovrin_js_global_shortcut_end),
      text(zovrin_js_notification, zovrin_js_notification_end),
      text(zovrin_js_os, zovrin_js_os_end),
      text(zovrin_js_shell, zovrin_js_shell_end),
      text(zovrin_js_updater, zovrin_js_updater_end),
  };
  return scripts;
}

}  // namespace shell
