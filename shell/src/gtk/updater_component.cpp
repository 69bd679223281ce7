#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/app_updater.hpp"
#include "shell/process.hpp"
#include "shell/restart.hpp"

namespace shell {

namespace {

Result<void> spawn_executable(const std::filesystem::path& executable, const std::vector<std::string>& args);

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
      if (auto started = spawn_executable(installed_executable(), args); started) {
        std::fflush(nullptr);
        std::_Exit(0);
      } else {
        std::fprintf(stderr, "Zovrin: %s\n", started.error().c_str());
      }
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
  // Awaited expressions hold no temporaries with destructors: g++ 12 can
  // destroy such temporaries twice across a suspension.
  static Task<void> check(std::shared_ptr<Updater> source, std::shared_ptr<Reply> reply, std::string current) {
    auto checking = source->check();
    auto found = co_await std::move(checking);
    if (!found) {
      std::move(*reply).reject(found.error());
      co_return;
    }
    if (!*found) {
      std::move(*reply).resolve(nullptr);
      co_return;
    }
    std::move(*reply).resolve(nlohmann::json{{"version", (*found)->version}, {"currentVersion", current}});
  }

  static Task<void> download_and_install(std::shared_ptr<Updater> source, std::shared_ptr<Reply> reply) {
    auto checking = source->check();
    auto found = co_await std::move(checking);
    if (!found) {
      std::move(*reply).reject(found.error());
      co_return;
    }
    if (!*found) {
      std::move(*reply).resolve(false);
      co_return;
    }
    auto operation = source->download_and_install(std::move(**found), [](std::uint64_t, std::optional<std::uint64_t>) {},
                                                   [] {});
    auto installed = co_await std::move(operation);
    if (!installed) {
      std::move(*reply).reject(installed.error());
      co_return;
    }
    std::move(*reply).resolve(true);
  }

  InstallTarget target_;
};

// Starts the executable taken at start-up with `args`, told to wait until
// this process has gone (it holds the application's name on the session
// bus until then). Run time threads block every signal, and a child would
// inherit that.
Result<void> spawn_executable(const std::filesystem::path& executable, const std::vector<std::string>& args) {
  const std::string path = executable.string();
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "ZOVRIN_RESTARTED_FROM=", 22) != 0) env_text.emplace_back(*e);
  env_text.push_back("ZOVRIN_RESTARTED_FROM=" + std::to_string(getpid()));
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Only standard input, output and error go to the new program: libraries
  // leave descriptors open without close-on-exec.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  int error = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (error != 0) return Error{"cannot start " + path + ": " + std::strerror(error)};
  return {};
}

}  // namespace

std::shared_ptr<Component> make_updater_component(InstallTarget target) {
  return std::make_shared<UpdaterComponent>(std::move(target));
}

Result<std::shared_ptr<Updater>> updater(const AppHandle& app) {
  auto state = app ? app->state<UpdaterState>() : nullptr;
  if (!state || !state->make) return Error{"the updater is not available"};
  return state->make(*app);
}

Error restart(const AppHandle& app) {
  auto state = app ? app->state<UpdaterState>() : nullptr;
  const auto executable =
      state ? state->target.dir / state->target.executable_name : installed_executable();
  hold_install_steps();
  if (auto started = spawn_executable(executable, {}); !started) {
    release_install_steps();
    return Error{started.error()};
  }
  request_restart(app);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace shell
