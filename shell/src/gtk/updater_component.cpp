#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "restart.hpp"
#include "shell/app_updater.hpp"
#include "shell/process.hpp"

namespace shell {

namespace {

class UpdaterComponent final : public Component {
 public:
  explicit UpdaterComponent(InstallTarget target) : target_(std::move(target)) {}
  std::string_view name() const override { return "updater"; }
  Result<void> initialize(Application& app) override {
    // Before anything else touches the installed files: an install cut
    // short by a crash is finished or undone, and downloads left behind go.
    auto mended = update::recover_interrupted_installs(target_.dir, target_.executable_name);
    if (!mended.problems.empty()) std::fprintf(stderr, "Zovrin: %s\n", mended.problems.c_str());
    // This program is the new version whose install was undone: the old
    // one, back in place, takes over with this launch's arguments, before
    // anything runs here over the old files.
    if (mended.restored_executable && target_.dir / target_.executable_name == installed_executable()) {
      auto args = process::own_arguments();
      if (!args.empty()) args.erase(args.begin());
      const Error failed = hand_over_to(installed_executable(), args);
      std::fprintf(stderr, "Zovrin: %s\n", failed.message.c_str());
    }
    auto state = std::make_shared<UpdaterState>();
    state->target = target_;
    state->make = [target = target_](Application& a) {
      return make_https_updater(a.context().plugin_settings, a.context().version, target);
    };
    app.manage(std::move(state));
    return {};
  }

  // check: null when nothing newer is released, else {version,
  // currentVersion}. download_and_install: checks, then downloads, verifies
  // and installs what it found (no restart), under the updater's rule of
  // one download-and-install at a time; true when it installed, false when
  // nothing newer was released. Both reject with the updater's text.
  bool handle(std::string_view command, PageCall& call) override {
    if (command != "check" && command != "download_and_install") return false;
    auto made = updater(call.app);
    if (!made) {
      std::move(call.reply).reject(made.error());
      return true;
    }
    auto reply = std::make_shared<Reply>(std::move(call.reply));
    std::string current = call.app->context().version.to_string();
    if (command == "check")
      spawn(check(std::move(*made), std::move(reply), std::move(current)));
    else
      spawn(download_and_install(std::move(*made), std::move(reply)));
    return true;
  }

 private:
  // Answers the call unless the check found a newer release: with the
  // check's error, or with `nothing_newer` when there is none.
  static bool answered_without_update(const Result<std::optional<Update>>& found, Reply& reply,
                                      nlohmann::json nothing_newer) {
    if (!found) {
      std::move(reply).reject(found.error());
      return true;
    }
    if (!*found) {
      std::move(reply).resolve(std::move(nothing_newer));
      return true;
    }
    return false;
  }

  // Awaited expressions hold no temporaries with destructors: g++ 12 can
  // destroy such temporaries twice across a suspension.
  static Task<void> check(std::shared_ptr<Updater> source, std::shared_ptr<Reply> reply, std::string current) {
    auto checking = source->check();
    auto found = co_await std::move(checking);
    if (answered_without_update(found, *reply, nullptr)) co_return;
    std::move(*reply).resolve(nlohmann::json{{"version", (*found)->version}, {"currentVersion", current}});
  }

  static Task<void> download_and_install(std::shared_ptr<Updater> source, std::shared_ptr<Reply> reply) {
    auto checking = source->check();
    auto found = co_await std::move(checking);
    if (answered_without_update(found, *reply, false)) co_return;
    auto operation = source->download_and_install(
        std::move(**found), [](std::uint64_t, std::optional<std::uint64_t>) {}, [] {});
    auto installed = co_await std::move(operation);
    if (!installed) {
      std::move(*reply).reject(installed.error());
      co_return;
    }
    std::move(*reply).resolve(true);
  }

  InstallTarget target_;
};

}  // namespace

std::shared_ptr<Component> make_updater_component(InstallTarget target) {
  return std::make_shared<UpdaterComponent>(std::move(target));
}

Result<std::shared_ptr<Updater>> updater(const AppHandle& app) {
  auto state = app ? app->state<UpdaterState>() : nullptr;
  if (!state || !state->make) return Error{"the updater is not available"};
  return state->make(*app);
}

}  // namespace shell
