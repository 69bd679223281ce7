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
#include <charconv>
#include <condition_variable>
#include <cstdint>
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
constexpr std::string_view journal_header = "zovrin-install 3";
constexpr std::string_view journal_header_v2 = "zovrin-install 2";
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
// An entry is known by the identities of its new and old copies. An inode
// number alone is not one: a freed number comes back soon (the lowest free
// one, on ext4), so a journal kept for long, or one copied to another disk,
// would take a later file for its own. With it go the file handle the file
// system gives for the inode (with ext4, xfs or btrfs its generation, new
// for each file given that number) and the birth time. Both stay the same
// when the file system comes back under another device number (a disk
// mounted in another order) and across renames.

struct Identity {
  std::uint64_t inode = 0;
  unsigned type = 0;   // S_IFMT bits; 0 when unknown
  std::string handle;  // "type.hex" of the file handle; empty when not given
  std::string birth;   // "seconds.nanoseconds"; empty when not given
};

struct Entry {
  std::string name;      // a top-level entry of the update
  Identity fresh;        // its new copy
  Identity old;          // the installed copy it replaces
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

// The identity of what `path` names (a link itself, not its target);
// nothing when it cannot be read, with errno set.
std::optional<Identity> identify(const fs::path& path) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME, &sx) != 0)
    return std::nullopt;
  if (!(sx.stx_mask & STATX_INO)) {
    errno = EOPNOTSUPP;
    return std::nullopt;
  }
  Identity id;
  id.inode = sx.stx_ino;
  if (sx.stx_mask & STATX_TYPE) id.type = sx.stx_mode & S_IFMT;
  if (sx.stx_mask & STATX_BTIME)
    id.birth = std::to_string(sx.stx_btime.tv_sec) + "." + std::to_string(sx.stx_btime.tv_nsec);
  alignas(file_handle) unsigned char buffer[sizeof(file_handle) + MAX_HANDLE_SZ];
  auto* handle = reinterpret_cast<file_handle*>(buffer);
  handle->handle_bytes = MAX_HANDLE_SZ;
  int mount_id = 0;
  if (::name_to_handle_at(AT_FDCWD, path.c_str(), handle, &mount_id, 0) == 0 && handle->handle_bytes > 0)
    id.handle = std::to_string(handle->handle_type) + "." +
                hex({reinterpret_cast<const char*>(handle->f_handle), handle->handle_bytes});
  return id;
}

// Whether `now` is the file `recorded` names. The inode number must be
// joined by a handle or a birth time that tells its files apart, and all
// that was recorded must be seen again: otherwise it cannot be proven.
bool same_file(const Identity& recorded, const Identity& now) {
  if (recorded.inode == 0 || recorded.inode != now.inode || recorded.type != now.type) return false;
  if (recorded.handle.empty() && recorded.birth.empty()) return false;
  return (recorded.handle.empty() || recorded.handle == now.handle) &&
         (recorded.birth.empty() || recorded.birth == now.birth);
}

// "inode,type,handle,birth", "-" for a part not given.
std::string identity_text(const Identity& id) {
  auto part = [](const std::string& text) { return text.empty() ? std::string("-") : text; };
  return std::to_string(id.inode) + "," + std::to_string(id.type) + "," + part(id.handle) + "," + part(id.birth);
}

std::optional<Identity> parse_identity(const std::string& text) {
  Identity id;
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
    parts.push_back(text.substr(start, comma - start));
  parts.push_back(text.substr(start));
  if (parts.size() != 4) return std::nullopt;
  const auto number = [](const std::string& digits, auto& value) {
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return ec == std::errc{} && end == digits.data() + digits.size();
  };
  if (!number(parts[0], id.inode) || !number(parts[1], id.type)) return std::nullopt;
  for (std::size_t i : {2u, 3u}) {
    if (parts[i].empty() || parts[i].find_first_not_of("0123456789abcdef.-") != std::string::npos) return std::nullopt;
  }
  if (parts[2] != "-") id.handle = parts[2];
  if (parts[3] != "-") id.birth = parts[3];
  return id;
}

std::string journal_text(const std::vector<Entry>& entries) {
  std::ostringstream out;
  out << journal_header << '\n';
  for (const auto& e : entries)
    out << hex(e.name) << ' ' << e.had_old << ' ' << identity_text(e.fresh) << ' ' << identity_text(e.old) << '\n';
  return out.str();
}

// Also reads the journals of earlier versions, which named the copies by
// inode numbers alone ("device inode had_old", then "inode old_inode
// had_old"): their entries are read, but none of their copies can be
// proven, so such a folder is kept, never acted on.
std::optional<std::vector<Entry>> read_journal(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  const bool v1 = line == journal_header_v1, v2 = line == journal_header_v2;
  if (!v1 && !v2 && line != journal_header) return std::nullopt;
  std::vector<Entry> out;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, rest;
    Entry e;
    if (v1 || v2) {
      unsigned long long first = 0, second = 0;
      int had_old = 0;
      if (!(fields >> name >> first >> second >> had_old) || (fields >> rest)) return std::nullopt;
      e.fresh.inode = v1 ? second : first;
      e.old.inode = v1 ? 0 : second;
      e.had_old = had_old != 0;
    } else {
      std::string had_old, fresh, old;
      if (!(fields >> name >> had_old >> fresh >> old) || (fields >> rest)) return std::nullopt;
      auto fresh_id = parse_identity(fresh), old_id = parse_identity(old);
      if ((had_old != "0" && had_old != "1") || !fresh_id || !old_id) return std::nullopt;
      e.had_old = had_old == "1";
      e.fresh = *fresh_id;
      e.old = *old_id;
    }
    auto decoded = unhex(name);
    if (!decoded || decoded->find('/') != std::string::npos || *decoded == "." || *decoded == "..") return std::nullopt;
    e.name = *decoded;
    out.push_back(std::move(e));
  }
  return out;
}

enum class Placed { old_copy, new_copy, unknown };

// Which copy of `e` is installed, judged by both places it can be in.
Placed placed(const Entry& e, const fs::path& installed, const fs::path& kept) {
  const auto in = identify(installed);
  if (!in && errno != ENOENT) return Placed::unknown;
  const auto aside = identify(kept);
  if (!aside && errno != ENOENT) return Placed::unknown;
  const bool has_in = in.has_value(), has_aside = aside.has_value();
  if (has_in && same_file(e.fresh, *in)) {
    // Moved in: the old copy, if there was one, waits in the work folder.
    if (!e.had_old) return has_aside ? Placed::unknown : Placed::new_copy;
    return has_aside && same_file(e.old, *aside) ? Placed::new_copy : Placed::unknown;
  }
  if (has_aside && same_file(e.fresh, *aside)) return Placed::old_copy;  // never moved in
  // The new copy is gone (a clean-up removed it): the old one must be in place.
  if (!e.had_old) return has_in ? Placed::unknown : Placed::old_copy;
  return has_in && same_file(e.old, *in) ? Placed::old_copy : Placed::unknown;
}

struct Undone {
  std::string failures;  // empty when the old version is whole again
  bool restored_executable = false;
};

// Puts back every entry whose installed copy is its new one, the last
// moved first; the new copies return to `staged`. When the copies of any
// entry cannot be told apart, nothing moves: the folder stays as the
// install left it, and each such entry is reported.
Undone undo(const fs::path& staged, const fs::path& install_dir, const std::vector<Entry>& entries,
            const std::string& executable) {
  Undone out;
  auto fail = [&](const std::string& text) { out.failures += (out.failures.empty() ? "" : "; ") + text; };
  std::vector<const Entry*> moved_in;
  for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
    switch (placed(*e, install_dir / e->name, staged / e->name)) {
      case Placed::old_copy:
        break;
      case Placed::unknown:
        fail((install_dir / e->name).string() + ": cannot tell whether it is the old or the new version");
        break;
      case Placed::new_copy:
        moved_in.push_back(&*e);
        break;
    }
  }
  if (!out.failures.empty()) return out;
  for (const Entry* e : moved_in) {
    fs::path installed = install_dir / e->name, kept = staged / e->name;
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

// Whether `path` is there or cannot be ruled out.
bool may_exist(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// The start of a small text file of ours (a report, not the user's data).
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text(64 * 1024, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

std::string kept_text(const fs::path& folder, const std::string& why) {
  return "an interrupted update could not be undone, its files are kept in " + folder.string() +
         " until that folder is removed" + (why.empty() ? "" : ": " + why);
}

bool is_work_folder(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.path().filename().string().starts_with(work_prefix) && entry.is_directory(ec) && !entry.is_symlink(ec);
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
    auto fresh = identify(item.path());
    if (!fresh) return Error{"the staged update cannot be read: " + errno_text()};
    e.fresh = *fresh;
    if (auto old = identify(install_dir / e.name)) {
      e.had_old = true;
      e.old = *old;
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
    if (r != 0)
      return put_back("the update cannot be put in place at " + to.string() + ": " +
                      (allowed ? errno_text() : "stopped"));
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
    const fs::path journal = folder / "journal", kept = folder / "kept";
    bool keep = false;
    if (may_exist(kept)) {
      // Judged before: whatever has happened in the install folder since
      // (a later update, files the user put back), nothing moves for it.
      report(kept_text(folder, read_text(kept)));
      keep = true;
    } else if (may_exist(journal) && !fs::exists(folder / "committed", ec)) {
      // (Earlier versions wrote the mark beside the journal.)
      std::string why;
      if (auto entries = read_journal(journal); !entries) {
        why = journal.string() + " cannot be read";
      } else {
        auto undone = undo(folder / "staged", install_dir, *entries, executable);
        out.restored_executable = out.restored_executable || undone.restored_executable;
        why = undone.failures;
      }
      if (!why.empty()) {
        keep = true;
        // The judgement is written before it is told: no later start acts
        // on this folder, even with the same files in place again.
        std::string text = kept_text(folder, why);
        if (!write_durably(kept, why)) text += "; " + kept.string() + " cannot be written: " + errno_text();
        report(text);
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
