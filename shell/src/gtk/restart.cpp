#include "restart.hpp"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "app_impl.hpp"
#include "shell/app_updater.hpp"
#include "shell/main_thread.hpp"

namespace shell {

namespace {

// True while `pid` runs; a process that has ended but is not yet reaped by
// its parent counts as gone.
bool process_runs(pid_t pid) {
  if (kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

// Starts `executable` with `args`, told to wait until this process has gone
// (it holds the application's name on the session bus until then). Run time
// threads block every signal, and a child would inherit that.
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

// Any thread: ends the event loop with status 0; the new process has
// already been started and waits for this one to end.
void end_loop_for_restart(const AppHandle& app) {
  run_on_main([weak = std::weak_ptr<Application>(app)] {
    auto a = weak.lock();
    if (!a) return;
    auto* impl = ImplAccess::of(*a);
    if (!impl) return;
    impl->exit_code = 0;
    g_application_quit(G_APPLICATION(impl->gtk_app));
  });
}

}  // namespace

void wait_for_restarting_process() {
  if (const char* old = std::getenv("ZOVRIN_RESTARTED_FROM")) {
    const auto pid = static_cast<pid_t>(std::atoi(old));
    for (int i = 0; i < 600 && pid > 0 && process_runs(pid); ++i) g_usleep(50000);
    unsetenv("ZOVRIN_RESTARTED_FROM");
  }
}

Error hand_over_to(const std::filesystem::path& executable, const std::vector<std::string>& args) {
  auto started = spawn_executable(executable, args);
  if (!started) return Error{started.error()};
  std::fflush(nullptr);
  std::_Exit(0);
}

Error restart(const AppHandle& app) {
  auto state = app ? app->state<UpdaterState>() : nullptr;
  const auto executable = state ? state->target.dir / state->target.executable_name : installed_executable();
  hold_install_steps();
  if (auto started = spawn_executable(executable, {}); !started) {
    release_install_steps();
    return Error{started.error()};
  }
  end_loop_for_restart(app);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace shell
