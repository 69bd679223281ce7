#pragma once
// Installing an update archive (a gzip'd tar of the application's files):
// safe extraction into a staging folder, then renames over the installed
// files.
#include <filesystem>
#include <string>
#include <vector>

#include "shell/result.hpp"

namespace shell::update {

// Extracts `archive` into the empty folder `into`. Only regular files,
// folders and symbolic links that stay inside `into` are accepted; an
// absolute path, a `..` component, a link leading out, a hard link, a
// device, a path through a link or a path given twice refuses the whole
// archive (the caller removes the folder).
Result<void> extract_safely(const std::filesystem::path& archive, const std::filesystem::path& into);

// Puts every top-level entry of `staged` in place in `install_dir`: each
// one by an atomic rename, exchanging with an existing entry of that name
// (the old one lands in `staged`). `required` must be a regular file among
// them, or nothing is moved.
Result<void> install_staged(const std::filesystem::path& staged, const std::filesystem::path& install_dir,
                            const std::string& required);

}  // namespace shell::update
