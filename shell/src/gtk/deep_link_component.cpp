/*
 * Picks, from launch arguments, the addresses whose scheme the settings name, and keeps the latest
 * such list. initialize reads the schemes once. Each launch with at least one match replaces the
 * current list, tells every listener and emits an event. A page's get_current call reads that
 * list.
 */
#include <glib.h>

#include "shell/deep_links.hpp"

namespace shell {

std::vector<std::string> deep_link_addresses(const std::vector<std::string>& args,
                                             const std::vector<std::string>& schemes) {
  std::vector<std::string> out;
  for (const auto& arg : args) {
    GUri* uri = g_uri_parse(arg.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_NON_DNS), nullptr);
    if (!uri) continue;
    std::string scheme = g_uri_get_scheme(uri);
    for (const auto& s : schemes)
      if (g_ascii_strcasecmp(s.c_str(), scheme.c_str()) == 0) {
        // The kept address is the parsed URI written back out. The break adds each argument at
        // most once, even when the scheme list repeats a name.
        char* text = g_uri_to_string(uri);
        out.emplace_back(text);
        g_free(text);
        break;
      }
    g_uri_unref(uri);
  }
  return out;
}

void DeepLinks::listen(Listener listener) { listeners_.push_back(std::move(listener)); }

std::vector<std::string> DeepLinks::current() const { return current_; }

class DeepLinkComponent final : public Component {
 public:
  std::string_view name() const override { return "deep-link"; }

  Result<void> initialize(Application& app) override {
    auto state = std::make_shared<DeepLinks>();
    const auto& settings = app.context().plugin_settings;
    if (settings.contains("deep-link")) {
      const auto& entry = settings["deep-link"];
      // Any other shape of the setting leaves the scheme list empty, so no argument ever counts as
      // an address. Non-string entries are dropped one by one.
      if (entry.is_object() && entry.contains("desktop") && entry["desktop"].is_object() &&
          entry["desktop"].contains("schemes") && entry["desktop"]["schemes"].is_array())
        for (const auto& scheme : entry["desktop"]["schemes"])
          if (scheme.is_string()) state->schemes_.push_back(scheme.get<std::string>());
    }
    app.manage(state);
    state_ = state;
    return {};
  }

  void on_launch(Application& app, const std::vector<std::string>& args, const std::string&, bool) override {
    auto addresses = deep_link_addresses(args, state_->schemes_);
    // A launch with no match keeps the previous list.
    if (addresses.empty()) return;
    state_->current_ = addresses;
    nlohmann::json list = addresses;
    const std::string payload = list.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    // Listeners are called from a copy of the list, so one that registers another listener does
    // not disturb the loop.
    auto listeners = state_->listeners_;
    for (auto& listener : listeners) listener(payload);
    app.emit("deep-link://new-url", list);
  }

  bool handle(std::string_view command, PageCall& call) override {
    if (command != "get_current") return false;
    if (state_->current_.empty())
      std::move(call.reply).resolve(nullptr);
    else
      std::move(call.reply).resolve(nlohmann::json(state_->current_));
    return true;
  }

 private:
  std::shared_ptr<DeepLinks> state_;
};

std::shared_ptr<Component> make_deep_link_component() { return std::make_shared<DeepLinkComponent>(); }

}  // namespace shell
