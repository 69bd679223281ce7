#pragma once
// Putting an update archive in place of the installed application.
#include <filesystem>
#include <string>

#include "shell/result.hpp"
#include "shell/update/archive.hpp"

namespace shell::update {

// A private working folder of one download inside the install folder (same
// file system, so renames are atomic), removed when done. `path()` is
// empty when it could not be made.
class WorkDir {
 public:
  explicit WorkDir(const std::filesystem::path& install_dir);
  ~WorkDir();
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Extracts the verified `archive` inside `work` and puts its top-level
// entries in place in `install_dir`. One install step: the restart and the
// end of the program wait for it.
Result<void> install_archive(const std::filesystem::path& archive, const WorkDir& work,
                             const std::filesystem::path& install_dir, const std::string& executable,
                             const ExtractLimits& limits);

// Puts every top-level entry of `staged` in place in `install_dir`: each
// one by an atomic rename, exchanging with an existing entry of that name
// (the old one lands in `staged`). `required` must be a regular file among
// them, or nothing is moved.
Result<void> install_staged(const std::filesystem::path& staged, const std::filesystem::path& install_dir,
                            const std::string& required);

}  // namespace shell::update

namespace shell {

// Holds back the start of every later install step, after waiting for a
// running one to end; never released (the caller is about to restart).
void hold_install_steps();

}  // namespace shell
