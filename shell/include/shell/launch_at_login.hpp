#pragma once
// Starting the application when the user logs in: a per-user launchd agent
// (macOS) or an XDG autostart entry (Linux desktops), behind one interface.
// Both keep the registration with the system, as a file in the user's home
// folder that counts as the registration exactly when it exists.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/result.hpp"

namespace shell {

struct LoginItem {
  std::string name;      // file name and label
  std::string app_path;  // the program started at login
  std::vector<std::string> args;
};

class LaunchAtLogin {
 public:
  virtual ~LaunchAtLogin() = default;
  virtual Result<bool> is_enabled() const = 0;
  // Checks the program path, then writes the file anew (folder created).
  virtual Result<void> enable() const = 0;
  // Deletes the file; succeeds when there is none.
  virtual Result<void> disable() const = 0;
  // Where the file is, under HOME as the environment gives it now.
  virtual Result<std::filesystem::path> file() const = 0;
};

// ~/Library/LaunchAgents/<name>.plist with Label, ProgramArguments, RunAtLoad.
std::unique_ptr<LaunchAtLogin> make_launch_agent(LoginItem item);
// $XDG_CONFIG_HOME/autostart/<name>.desktop (~/.config when unset).
std::unique_ptr<LaunchAtLogin> make_xdg_autostart(LoginItem item);
// The mechanism of the platform this was built for.
std::unique_ptr<LaunchAtLogin> make_platform_launch_at_login(LoginItem item);

// The file contents each mechanism writes.
std::string launch_agent_text(const LoginItem& item);
std::string autostart_entry_text(const LoginItem& item);

// The running program's own path, or an empty text when it cannot be read.
std::string current_executable_path();

}  // namespace shell

namespace shell {

class Component;

// Registers the platform's mechanism for the running executable under the
// application's product name, as state of type LaunchAtLogin.
std::shared_ptr<Component> make_launch_at_login_component(std::vector<std::string> args);

}  // namespace shell
