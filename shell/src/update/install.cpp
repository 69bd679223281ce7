#include "shell/update/install.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace shell::update {

namespace fs = std::filesystem;

namespace {

std::mutex& install_step_mutex() {
  static auto* m = new std::mutex;  // may stay held at exit
  return *m;
}

}  // namespace

WorkDir::WorkDir(const fs::path& install_dir) {
  std::string tmpl = (install_dir / ".zovrin-update-XXXXXX").string();
  if (mkdtemp(tmpl.data())) path_ = tmpl;
}

WorkDir::~WorkDir() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
}

Result<void> install_archive(const fs::path& archive, const WorkDir& work, const fs::path& install_dir,
                             const std::string& executable, const ExtractLimits& limits) {
  std::lock_guard install_step(install_step_mutex());
  fs::path staged = work.path() / "staged";
  std::error_code ec;
  fs::create_directory(staged, ec);
  if (ec) return Error{"cannot make the staging folder: " + ec.message()};
  if (auto ok = extract_safely(archive, staged, limits); !ok) return Error{ok.error()};
  return install_staged(staged, install_dir, executable);
}

Result<void> install_staged(const fs::path& staged, const fs::path& install_dir, const std::string& required) {
  std::error_code ec;
  auto status = fs::symlink_status(staged / required, ec);
  if (ec || !fs::is_regular_file(status)) return Error{"the update archive does not contain " + required};
  std::vector<fs::path> names;
  for (const auto& entry : fs::directory_iterator(staged, ec)) names.push_back(entry.path().filename());
  if (ec) return Error{"the staged update cannot be read: " + ec.message()};
  // The required file goes last: until it is in place the old program
  // stays the one that starts.
  std::stable_partition(names.begin(), names.end(), [&](const fs::path& n) { return n != required; });
  for (const auto& name : names) {
    fs::path from = staged / name, to = install_dir / name;
    long r = syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE);
    if (r != 0 && errno == ENOENT) r = syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (r != 0) return Error{"the update cannot be put in place at " + to.string() + ": " + std::strerror(errno)};
  }
  return {};
}

}  // namespace shell::update

namespace shell {

void hold_install_steps() { update::install_step_mutex().lock(); }

}  // namespace shell
