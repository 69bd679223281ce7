#pragma once
// Putting an update archive in place of the installed application, all at
// once or not at all, and mending at start-up what a crash left half done.
//
// Each download works in a folder of its own inside the install folder
// (same file system, so renames are atomic), locked while a process uses
// it; the install folder itself is locked while an install puts files in
// place or a recovery mends them. Before the first installed file changes,
// a journal in the work folder names every top-level entry and the
// identities of its new and old copies (inode number, file handle, birth
// time: they survive a remount under another device number, and a reused
// inode number does not match); each entry is then exchanged with the
// installed one. The
// commit renames the journal to "committed" in one step: from then on the
// new version counts as installed and nothing is ever put back. Until then
// a failure, or the next start after a crash, exchanges back every entry
// whose installed copy is a new one.
#include <filesystem>
#include <functional>
#include <string>

#include "shell/result.hpp"
#include "shell/update/archive.hpp"

namespace shell::update {

// The work folder of one download: made inside the install folder, locked
// (flock) for as long as the object lives, and removed with what it holds
// when done, unless it holds the journal of an install that could not be
// undone. `path()` is empty when it could not be made.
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
// The old copies stay in `work` until it is removed. Fails at once while
// another install runs in `install_dir`, and for a top-level entry named
// like the updater's work folders.
Result<void> install_staged(const WorkDir& work, const std::filesystem::path& install_dir,
                            const std::string& executable);

struct Recovery {
  // The old copy of the executable was put back in place of a new one.
  bool restored_executable = false;
  // What could not be undone or removed, for one report; empty when all
  // went well.
  std::string problems;
};

// At start-up: for every work folder in `install_dir` that no running
// process holds, finishes (committed) or undoes (not committed) an
// interrupted install, then removes the folder as far as it can; what
// stays is tried again at the next start. A folder whose install cannot
// be undone, or whose copies cannot be told apart, is marked kept, with the
// old copies in it: every later start only reports it, until the user
// removes it. Nothing is done while another process installs.
Recovery recover_interrupted_installs(const std::filesystem::path& install_dir, const std::string& executable);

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
