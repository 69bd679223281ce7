#include "shell/update/install.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

namespace shell::update {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view work_prefix = ".zovrin-update-";
constexpr std::string_view journal_header = "zovrin-install 2";
constexpr std::string_view journal_header_v1 = "zovrin-install 1";

// ---- The gate between install steps and the end of the program -------------

struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool running = false;
  int holds = 0;
};

Gate& gate() {
  static auto* g = new Gate;  // threads may still wait on it at exit
  return *g;
}

std::mutex hook_mutex;
std::function<bool(int)>& hook_slot() {
  static std::function<bool(int)> hook;
  return hook;
}

bool step_allowed(int step) {
  std::function<bool(int)> hook;
  {
    std::lock_guard lock(hook_mutex);
    hook = hook_slot();
  }
  return !hook || hook(step);
}

// ---- Small file-system helpers ---------------------------------------------

std::string errno_text() { return std::strerror(errno); }

bool fsync_dir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

long rename2(const fs::path& from, const fs::path& to, unsigned flags) {
  return syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags);
}

// A file written whole or not at all: a temporary beside it, synced, then
// renamed over the name and the folder synced.
bool write_durably(const fs::path& path, const std::string& content) {
  fs::path temporary = path;
  temporary += ".tmp";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  bool ok = done == content.size() && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
  return ok && fsync_dir(path.parent_path());
}

// ---- The journal -------------------------------------------------------------
//
// An entry is known by the inode numbers of its new and old copies. They
// stay the same when the file system comes back under another device
// number (a disk mounted in another order), and both copies are on the
// install folder's file system, so they never share a number.

struct Entry {
  std::string name;  // a top-level entry of the update
  ino_t inode = 0;   // its new copy
  ino_t old_inode = 0;  // the installed copy it replaces; 0 when unknown
  bool had_old = false;  // the install folder held an entry of that name
};

std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::optional<std::string> unhex(std::string_view text) {
  if (text.empty() || text.size() % 2) return std::nullopt;
  std::string out;
  const auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = value(text[i]), low = value(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

std::string journal_text(const std::vector<Entry>& entries) {
  std::ostringstream out;
  out << journal_header << '\n';
  for (const auto& e : entries) out << hex(e.name) << ' ' << e.inode << ' ' << e.old_inode << ' ' << e.had_old << '\n';
  return out.str();
}

// Also reads the journal of earlier versions ("device inode had_old" per
// entry, no old copy's inode): an install they left half done may be mended
// by this one.
std::optional<std::vector<Entry>> read_journal(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line) || (line != journal_header && line != journal_header_v1)) return std::nullopt;
  const bool v1 = line == journal_header_v1;
  std::vector<Entry> out;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, rest;
    unsigned long long first = 0, second = 0;
    int had_old = 0;
    if (!(fields >> name >> first >> second >> had_old) || (fields >> rest)) return std::nullopt;
    auto decoded = unhex(name);
    if (!decoded || decoded->find('/') != std::string::npos || *decoded == "." || *decoded == "..")
      return std::nullopt;
    Entry e{*decoded, static_cast<ino_t>(v1 ? second : first), static_cast<ino_t>(v1 ? 0 : second), had_old != 0};
    out.push_back(std::move(e));
  }
  return out;
}

enum class Placed { old_copy, new_copy, unknown };

// Which copy of `e` is installed, judged by both places it can be in.
Placed placed(const Entry& e, const fs::path& installed, const fs::path& kept) {
  struct stat in {}, aside {};
  const bool has_in = ::lstat(installed.c_str(), &in) == 0;
  const bool has_aside = ::lstat(kept.c_str(), &aside) == 0;
  if (has_in && in.st_ino == e.inode) {
    // Moved in: the old copy, if there was one, waits in the work folder.
    if (!e.had_old) return has_aside ? Placed::unknown : Placed::new_copy;
    if (!has_aside || (e.old_inode && aside.st_ino != e.old_inode)) return Placed::unknown;
    return Placed::new_copy;
  }
  if (has_aside && aside.st_ino == e.inode) return Placed::old_copy;  // never moved in
  // The new copy is gone (a clean-up removed it): the old one must be in place.
  if (!e.had_old) return has_in ? Placed::unknown : Placed::old_copy;
  if (has_in && e.old_inode && in.st_ino == e.old_inode) return Placed::old_copy;
  return Placed::unknown;
}

struct Undone {
  std::string failures;  // empty when the old version is whole again
  bool restored_executable = false;
};

// Puts back every entry whose installed copy is its new one, the last
// moved first; the new copies return to `staged`. An entry whose copies
// cannot be told apart is left as it is, and reported.
Undone undo(const fs::path& staged, const fs::path& install_dir, const std::vector<Entry>& entries,
            const std::string& executable) {
  Undone out;
  auto fail = [&](const std::string& text) { out.failures += (out.failures.empty() ? "" : "; ") + text; };
  for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
    fs::path installed = install_dir / e->name, kept = staged / e->name;
    switch (placed(*e, installed, kept)) {
      case Placed::old_copy:
        continue;
      case Placed::unknown:
        fail(installed.string() + ": cannot tell whether it is the old or the new version");
        continue;
      case Placed::new_copy:
        break;
    }
    long r = e->had_old ? rename2(kept, installed, RENAME_EXCHANGE) : rename2(installed, kept, RENAME_NOREPLACE);
    if (r != 0) {
      fail(installed.string() + ": " + errno_text());
    } else if (e->had_old && e->name == executable) {
      out.restored_executable = true;
    }
  }
  fsync_dir(install_dir);
  return out;
}

// Removes `name` in the folder `dir` and all it holds, as far as it can: a
// folder of ours without write permission (an old tree may have one) is
// made writable first. `failure` gets the first path that stays, with why.
void remove_tree_at(int dir, const std::string& name, const fs::path& shown, std::string& failure) {
  auto fail = [&] {
    if (failure.empty()) failure = shown.string() + ": " + errno_text();
  };
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) fail();
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) fail();
    return;
  }
  if (st.st_uid == ::geteuid() && (st.st_mode & S_IRWXU) != S_IRWXU)
    ::fchmodat(dir, name.c_str(), (st.st_mode & 07777) | S_IRWXU, 0);
  if (int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); fd >= 0) {
    std::vector<std::string> children;
    if (DIR* listing = ::fdopendir(fd)) {
      while (const dirent* child = ::readdir(listing)) {
        std::string_view n = child->d_name;
        if (n != "." && n != "..") children.emplace_back(n);
      }
      for (const auto& child : children) remove_tree_at(::dirfd(listing), child, shown / child, failure);
      ::closedir(listing);
    } else {
      ::close(fd);
    }
  }
  if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) fail();
}

std::string remove_tree(const fs::path& path) {
  std::string failure;
  remove_tree_at(AT_FDCWD, path.string(), path, failure);
  return failure;
}

// Once the journal has gone nothing in a work folder is ever put back: it
// goes first, durably, and the rest is rubbish that any start may remove.
bool drop_journal(const fs::path& folder) {
  if (::unlink((folder / "journal").c_str()) != 0 && errno != ENOENT) return false;
  return fsync_dir(folder);
}

bool is_work_folder(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.path().filename().string().starts_with(work_prefix) && entry.is_directory(ec) &&
         !entry.is_symlink(ec);
}

// The install folder itself is locked (flock on the folder) while an
// install or a recovery works in it: two processes, of two users or
// sessions sharing one installation, never mix their updates.
class InstallLock {
 public:
  explicit InstallLock(const fs::path& install_dir) {
    fd_ = ::open(install_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
      error_ = errno;
    } else if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      error_ = errno;
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~InstallLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;
  bool held() const { return fd_ >= 0; }
  bool busy() const { return error_ == EWOULDBLOCK; }
  std::string why() const { return std::strerror(error_); }

 private:
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace

// ---- Install step ---------------------------------------------------------------

InstallStep::InstallStep() {
  std::unique_lock lock(gate().mutex);
  gate().changed.wait(lock, [] { return !gate().running && gate().holds == 0; });
  gate().running = true;
}

InstallStep::~InstallStep() {
  {
    std::lock_guard lock(gate().mutex);
    gate().running = false;
  }
  gate().changed.notify_all();
}

// ---- Work folder ---------------------------------------------------------------

WorkDir::WorkDir(const fs::path& install_dir) {
  std::string tmpl = (install_dir / (std::string(work_prefix) + "XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) return;
  fd_ = ::open(tmpl.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    std::error_code ec;
    fs::remove_all(tmpl, ec);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return;
  }
  path_ = tmpl;
}

WorkDir::~WorkDir() {
  // A journal still here names an install that could not be undone: the
  // old copies stay for the next start's recovery.
  std::error_code ec;
  if (!path_.empty() && !fs::exists(path_ / "journal", ec) && !ec) (void)remove_tree(path_);
  if (fd_ >= 0) ::close(fd_);  // and with it the lock
}

// ---- Install -------------------------------------------------------------------

Result<void> install_archive(const fs::path& archive, const WorkDir& work, const fs::path& install_dir,
                             const std::string& executable, const ExtractLimits& limits, const InstallStep&) {
  fs::path staged = work.path() / "staged";
  std::error_code ec;
  fs::create_directory(staged, ec);
  if (ec) return Error{"cannot make the staging folder: " + ec.message()};
  if (!step_allowed(0)) return Error{"the update cannot be extracted: stopped"};
  if (auto ok = extract_safely(archive, staged, limits); !ok) return Error{ok.error()};
  return install_staged(work, install_dir, executable);
}

Result<void> install_staged(const WorkDir& work, const fs::path& install_dir, const std::string& executable) {
  const fs::path staged = work.path() / "staged";
  struct stat exe {};
  if (::lstat((staged / executable).c_str(), &exe) != 0 || !S_ISREG(exe.st_mode))
    return Error{"the update archive does not contain " + executable};
  if (exe.st_size == 0) return Error{"the update's " + executable + " is empty"};
  if (!(exe.st_mode & S_IXUSR)) return Error{"the update's " + executable + " is not executable"};

  InstallLock lock(install_dir);
  if (lock.busy()) return Error{"another update is being installed in " + install_dir.string()};
  if (!lock.held()) return Error{"the install folder " + install_dir.string() + " cannot be locked: " + lock.why()};

  std::vector<Entry> entries;
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(staged, ec)) {
    Entry e;
    e.name = item.path().filename().string();
    // The next start's recovery would take it for a work folder and remove it.
    if (e.name.starts_with(work_prefix))
      return Error{"the update archive has an entry named like the updater's own files: " + e.name};
    struct stat st {};
    if (::lstat(item.path().c_str(), &st) != 0) return Error{"the staged update cannot be read: " + errno_text()};
    e.inode = st.st_ino;
    struct stat old {};
    if (::lstat((install_dir / e.name).c_str(), &old) == 0) {
      e.had_old = true;
      e.old_inode = old.st_ino;
    } else if (errno != ENOENT) {
      return Error{"the installed " + (install_dir / e.name).string() + " cannot be read: " + errno_text()};
    }
    entries.push_back(std::move(e));
  }
  if (ec) return Error{"the staged update cannot be read: " + ec.message()};
  // The executable goes last: until it is in place the old program stays
  // the one that starts.
  std::stable_partition(entries.begin(), entries.end(), [&](const Entry& e) { return e.name != executable; });

  // The new files reach the disk before anything refers to them.
  if (int fd = ::open(staged.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    ::syncfs(fd);
    ::close(fd);
  }
  const fs::path journal = work.path() / "journal";
  if (!step_allowed(1) || !write_durably(journal, journal_text(entries)))
    return Error{"the update cannot be installed: its journal cannot be written in " + work.path().string()};

  // Undoes what was moved; the journal goes only once the old version is
  // whole again, or the work folder stays for the next start.
  auto put_back = [&](const std::string& text) -> Error {
    auto undone = undo(staged, install_dir, entries, executable);
    if (!undone.failures.empty())
      return Error{text + "; the previous version could not be put back: " + undone.failures};
    drop_journal(work.path());
    return Error{text + "; the previous version is kept"};
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const fs::path from = staged / entries[i].name, to = install_dir / entries[i].name;
    bool allowed = step_allowed(static_cast<int>(i) + 2);
    long r = -1;
    if (allowed) r = rename2(from, to, entries[i].had_old ? RENAME_EXCHANGE : RENAME_NOREPLACE);
    if (r != 0) return put_back("the update cannot be put in place at " + to.string() + ": " + (allowed ? errno_text() : "stopped"));
  }
  fsync_dir(install_dir);
  // The commit is one rename: the journal becomes the mark, so that no
  // later clean-up, whatever it leaves, can have the install undone.
  const int commit = static_cast<int>(entries.size()) + 2;
  if (!step_allowed(commit) || ::rename(journal.c_str(), (work.path() / "committed").c_str()) != 0)
    return put_back("the update cannot be installed: it cannot be marked complete");
  fsync_dir(work.path());
  // From here the new version is installed; the old copies go with the
  // work folder, and what stays is removed by a later start.
  (void)step_allowed(commit + 1);
  (void)remove_tree(staged);
  return {};
}

// ---- Start-up recovery --------------------------------------------------------

Recovery recover_interrupted_installs(const fs::path& install_dir, const std::string& executable) {
  Recovery out;
  auto report = [&](const std::string& text) { out.problems += (out.problems.empty() ? "" : "; ") + text; };
  // An install of another process runs: its folders are its own.
  InstallLock lock(install_dir);
  if (lock.busy()) return out;
  std::error_code ec;
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(install_dir, ec))
    if (is_work_folder(entry)) folders.push_back(entry.path());
  std::sort(folders.begin(), folders.end());
  for (const auto& folder : folders) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // A running process (a download in another instance) holds its own.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      continue;
    }
    const fs::path journal = folder / "journal";
    bool keep = false;
    // Earlier versions wrote the mark beside the journal.
    if (fs::exists(journal, ec) && !fs::exists(folder / "committed", ec)) {
      auto entries = read_journal(journal);
      if (!entries) {
        report("an interrupted update could not be undone: " + journal.string() + " cannot be read");
        keep = true;
      } else {
        auto undone = undo(folder / "staged", install_dir, *entries, executable);
        out.restored_executable = out.restored_executable || undone.restored_executable;
        if (!undone.failures.empty()) {
          report("an interrupted update could not be undone, its files are kept in " + folder.string() + ": " +
                 undone.failures);
          keep = true;
        }
      }
    }
    if (!keep && !drop_journal(folder)) {
      report("an earlier update's journal could not be removed: " + journal.string() + ": " + errno_text());
      keep = true;
    }
    if (!keep)
      if (auto left = remove_tree(folder); !left.empty())
        report("an earlier update's files could not be removed: " + left);
    ::close(fd);
  }
  return out;
}

void set_install_step_hook(std::function<bool(int step)> hook) {
  std::lock_guard lock(hook_mutex);
  hook_slot() = std::move(hook);
}

}  // namespace shell::update

namespace shell {

void hold_install_steps() {
  auto& g = update::gate();
  std::unique_lock lock(g.mutex);
  ++g.holds;
  g.changed.wait(lock, [&] { return !g.running; });
}

void release_install_steps() {
  auto& g = update::gate();
  {
    std::lock_guard lock(g.mutex);
    if (g.holds > 0) --g.holds;
  }
  g.changed.notify_all();
}

}  // namespace shell
