#include "shell/update/install.hpp"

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
constexpr std::string_view journal_header = "zovrin-install 1";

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

struct Entry {
  std::string name;  // a top-level entry of the update
  dev_t device = 0;  // identity of its new copy
  ino_t inode = 0;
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
  for (const auto& e : entries) out << hex(e.name) << ' ' << e.device << ' ' << e.inode << ' ' << e.had_old << '\n';
  return out.str();
}

std::optional<std::vector<Entry>> read_journal(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line) || line != journal_header) return std::nullopt;
  std::vector<Entry> out;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name;
    unsigned long long device = 0, inode = 0;
    int had_old = 0;
    if (!(fields >> name >> device >> inode >> had_old)) return std::nullopt;
    auto decoded = unhex(name);
    if (!decoded || decoded->find('/') != std::string::npos || *decoded == "." || *decoded == "..")
      return std::nullopt;
    out.push_back(Entry{*decoded, static_cast<dev_t>(device), static_cast<ino_t>(inode), had_old != 0});
  }
  return out;
}

// Puts back every entry whose installed copy is its new one, the last
// moved first; the new copies return to `staged`.
Result<void> undo(const fs::path& staged, const fs::path& install_dir, const std::vector<Entry>& entries) {
  std::string failures;
  for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
    fs::path installed = install_dir / e->name, kept = staged / e->name;
    struct stat st {};
    if (::lstat(installed.c_str(), &st) != 0) continue;
    if (st.st_dev != e->device || st.st_ino != e->inode) continue;  // never moved in
    long r = e->had_old ? rename2(kept, installed, RENAME_EXCHANGE) : rename2(installed, kept, RENAME_NOREPLACE);
    if (r != 0) failures += (failures.empty() ? "" : "; ") + installed.string() + ": " + errno_text();
  }
  fsync_dir(install_dir);
  if (!failures.empty()) return Error{"the previous version could not be put back: " + failures};
  return {};
}

bool is_work_folder(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.path().filename().string().starts_with(work_prefix) && entry.is_directory(ec) &&
         !entry.is_symlink(ec);
}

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
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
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

  std::vector<Entry> entries;
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(staged, ec)) {
    Entry e;
    e.name = item.path().filename().string();
    struct stat st {};
    if (::lstat(item.path().c_str(), &st) != 0) return Error{"the staged update cannot be read: " + errno_text()};
    e.device = st.st_dev;
    e.inode = st.st_ino;
    struct stat old {};
    if (::lstat((install_dir / e.name).c_str(), &old) == 0) {
      e.had_old = true;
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

  for (std::size_t i = 0; i < entries.size(); ++i) {
    const fs::path from = staged / entries[i].name, to = install_dir / entries[i].name;
    bool allowed = step_allowed(static_cast<int>(i) + 2);
    long r = -1;
    if (allowed) r = rename2(from, to, entries[i].had_old ? RENAME_EXCHANGE : RENAME_NOREPLACE);
    if (r != 0) {
      std::string why = allowed ? errno_text() : "stopped";
      auto undone = undo(staged, install_dir, entries);
      std::string text = "the update cannot be put in place at " + to.string() + ": " + why;
      if (!undone) return Error{text + "; " + undone.error()};
      return Error{text + "; the previous version is kept"};
    }
  }
  fsync_dir(install_dir);
  const int commit = static_cast<int>(entries.size()) + 2;
  if (!step_allowed(commit) || !write_durably(work.path() / "committed", "")) {
    auto undone = undo(staged, install_dir, entries);
    std::string text = "the update cannot be installed: it cannot be marked complete";
    return Error{undone ? text + "; the previous version is kept" : text + "; " + undone.error()};
  }
  // From here the new version is installed; the old copies go with the
  // work folder.
  (void)step_allowed(commit + 1);
  fs::remove_all(staged, ec);
  return {};
}

// ---- Start-up recovery --------------------------------------------------------

Result<void> recover_interrupted_installs(const fs::path& install_dir) {
  std::string failures;
  std::error_code ec;
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(install_dir, ec))
    if (is_work_folder(entry)) folders.push_back(entry.path());
  for (const auto& folder : folders) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // A running process (a download in another instance) holds its own.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      continue;
    }
    bool keep = false;
    const fs::path journal = folder / "journal";
    if (!fs::exists(folder / "committed", ec) && fs::exists(journal, ec)) {
      auto entries = read_journal(journal);
      if (!entries) {
        failures += (failures.empty() ? "" : "; ") + journal.string() + " cannot be read";
        keep = true;
      } else if (auto undone = undo(folder / "staged", install_dir, *entries); !undone) {
        failures += (failures.empty() ? "" : "; ") + undone.error();
        keep = true;
      }
    }
    if (!keep) fs::remove_all(folder, ec);
    ::close(fd);
  }
  if (!failures.empty()) return Error{"an interrupted update could not be undone: " + failures};
  return {};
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
