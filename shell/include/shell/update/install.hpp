#pragma once
// Putting an extracted update in place of the installed application.
#include <filesystem>
#include <string>

#include "shell/result.hpp"

namespace shell::update {

// Puts every top-level entry of `staged` in place in `install_dir`: each
// one by an atomic rename, exchanging with an existing entry of that name
// (the old one lands in `staged`). `required` must be a regular file among
// them, or nothing is moved.
Result<void> install_staged(const std::filesystem::path& staged, const std::filesystem::path& install_dir,
                            const std::string& required);

}  // namespace shell::update
