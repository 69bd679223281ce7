#pragma once
// Page commands on the application's window and identity.
#include <string>

#include "shell/app_handle.hpp"

namespace zovrin {

// The package version in semantic-version form.
std::string get_version(shell::AppHandle app);

}  // namespace zovrin
