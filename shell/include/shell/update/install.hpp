#pragma once
// Putting an update archive in place of the installed application, all at
// once or not at all, and mending at start-up what a crash left half done.
//
// Each download works in a folder of its own inside the install folder
// (same file system, so renames are atomic), locked while a process uses
// it. Before the first installed file changes, a journal in that folder
// names every top-level entry and the identity (device, inode) of its new
// copy; each entry is then exchanged with the installed one. A "committed"
// mark, written once all are exchanged, is the moment the new version
// counts as installed. Until then a failure, or the next start after a
// crash, exchanges back every entry whose installed copy is a new one.
#include <filesystem>
#include <functional>
#include <string>

#include "shell/result.hpp"
#include "shell/update/archive.hpp"

namespace shell::update {

// The work folder of one download: made inside the install folder, locked
// (flock) for as long as the object lives, and removed with what it holds
// when done. `path()` is empty when it could not be made.
class WorkDir {
 public:
  explicit WorkDir(const std::filesystem::path& install_dir);
  ~WorkDir();
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// One install step, from the end of a download to the installed files:
// the restart and the end of the program wait for it to end. Made while
// the program is ending, it waits for good.
class InstallStep {
 public:
  InstallStep();
  ~InstallStep();
  InstallStep(const InstallStep&) = delete;
  InstallStep& operator=(const InstallStep&) = delete;
};

// Extracts the verified `archive` into `work` and installs it there from
// (install_staged), inside the caller's install step.
Result<void> install_archive(const std::filesystem::path& archive, const WorkDir& work,
                             const std::filesystem::path& install_dir, const std::string& executable,
                             const ExtractLimits& limits, const InstallStep& step);

// Puts every top-level entry of the folder "staged" in `work` in place in
// `install_dir`, the executable last; entries of the install folder that
// the update does not name stay. `executable` must be a non-empty regular
// file with execute permission, or nothing is moved. On failure every
// entry already exchanged is put back and the old version stays whole.
// The old copies stay in `work` until it is removed.
Result<void> install_staged(const WorkDir& work, const std::filesystem::path& install_dir,
                            const std::string& executable);

// At start-up: for every work folder in `install_dir` that no running
// process holds, finishes (committed) or undoes (not committed) an
// interrupted install, then removes the folder. A folder whose install
// cannot be undone is kept, so a later start can try again; the error
// says why.
Result<void> recover_interrupted_installs(const std::filesystem::path& install_dir);

// For tests: called before each step of an install with its number (0:
// extract, 1: write the journal, 2 to n+1: put the n entries in place,
// n+2: commit, n+3: remove the old copies). Returning false makes that
// step fail. An empty function removes the hook.
void set_install_step_hook(std::function<bool(int step)> hook);

}  // namespace shell::update

namespace shell {

// Waits until no install step runs and lets none start until released.
// Holds are counted: each hold needs its own release.
void hold_install_steps();
void release_install_steps();

}  // namespace shell
