#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "shell/app_updater.hpp"
#include "shell/restart.hpp"

namespace shell {

namespace {

class UpdaterComponent final : public Component {
 public:
  explicit UpdaterComponent(InstallTarget target) : target_(std::move(target)) {}
  std::string_view name() const override { return "updater"; }
  Result<void> initialize(Application& app) override {
    // Before anything else touches the installed files: an install cut
    // short by a crash is finished or undone, and downloads left behind go.
    if (auto mended = update::recover_interrupted_installs(target_.dir); !mended)
      std::fprintf(stderr, "Zovrin: %s\n", mended.error().c_str());
    auto state = std::make_shared<UpdaterState>();
    state->target = target_;
    state->make = [target = target_](Application& a) {
      return make_https_updater(a.context().plugin_settings, a.context().version, target);
    };
    app.manage(std::move(state));
    return {};
  }

 private:
  InstallTarget target_;
};

// Starts the executable taken at start-up, told to wait until this process
// has gone (it holds the application's name on the session bus until then).
// Run time threads block every signal, and a child would inherit that.
Result<void> spawn_executable(const std::filesystem::path& executable) {
  const std::string path = executable.string();
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "ZOVRIN_RESTARTED_FROM=", 22) != 0) env_text.emplace_back(*e);
  env_text.push_back("ZOVRIN_RESTARTED_FROM=" + std::to_string(getpid()));
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};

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
  int error = posix_spawn(&pid, path.c_str(), &actions, &attr, argv, envp.data());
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
  if (auto started = spawn_executable(executable); !started) {
    release_install_steps();
    return Error{started.error()};
  }
  request_restart(app);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace shell
