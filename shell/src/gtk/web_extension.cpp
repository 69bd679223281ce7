// The web process's half of the command channel is a module that WebKit
// loads from a folder. It is built into this program and written, at the
// first window, to a folder of this run's own, so that it always matches
// the program that talks to it and no other file can stand in for it.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app_impl.hpp"

extern "C" const unsigned char zovrin_channel_extension[];
extern "C" const unsigned char zovrin_channel_extension_end[];

namespace shell {

namespace {

constexpr std::string_view folder_prefix = "zovrin-web-";
constexpr const char* module_name = "channel.so";

void remove_folder(const std::string& folder) {
  (void)unlink((folder + "/" + module_name).c_str());
  (void)rmdir(folder.c_str());
}

// Folders of runs that ended without removing theirs (killed, crashed).
void remove_abandoned(const std::string& base) {
  DIR* dir = opendir(base.c_str());
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (!name.starts_with(folder_prefix)) continue;
    const std::string_view rest = name.substr(folder_prefix.size());
    const std::string pid_text(rest.substr(0, rest.find('-')));
    char* end = nullptr;
    const long pid = std::strtol(pid_text.c_str(), &end, 10);
    if (pid_text.empty() || *end || pid <= 0) continue;
    // Only a process that is certainly gone leaves its folder to us.
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    const std::string folder = base + "/" + std::string(name);
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) continue;
    remove_folder(folder);
  }
  closedir(dir);
}

bool write_all(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Why `base` may not hold the module, or "": it must be the user's own and
// writable by no one else, or another user could put a folder of theirs,
// with a module of theirs, in place of ours.
std::string unsafe_base(const std::string& base) {
  struct stat info {};
  if (stat(base.c_str(), &info) != 0) return std::strerror(errno);
  if (!S_ISDIR(info.st_mode)) return "not a folder";
  if (info.st_uid != geteuid()) return "not the user's own";
  if (info.st_mode & (S_IWGRP | S_IWOTH)) return "writable by others";
  return "";
}

// The web process maps the module executable. Where that is refused (a
// file system mounted noexec) WebKit goes on without the channel, saying
// only "failed to map segment"; so the written module is mapped once here.
std::string refuses_executable_mapping(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  const auto length = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* mapped = mmap(nullptr, length, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0);
  const int saved = errno;
  close(fd);
  if (mapped == MAP_FAILED) return std::string("executable mappings are refused: ") + std::strerror(saved);
  munmap(mapped, length);
  return "";
}

// The module in a new folder of this run in `base`, or why not there.
Result<std::string> write_in(const std::string& base) {
  (void)g_mkdir_with_parents(base.c_str(), 0700);
  if (auto why = unsafe_base(base); !why.empty()) return Error{why};
  remove_abandoned(base);
  std::string folder = base + "/" + std::string(folder_prefix) + std::to_string(getpid()) + "-XXXXXX";
  if (!g_mkdtemp_full(folder.data(), 0700)) return Error{std::string("cannot make a folder: ") + std::strerror(errno)};
  const std::string path = folder + "/" + module_name;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0500);
  const auto size = static_cast<std::size_t>(zovrin_channel_extension_end - zovrin_channel_extension);
  const bool written = fd >= 0 && write_all(fd, zovrin_channel_extension, size);
  const int saved = errno;
  if (fd >= 0) close(fd);
  std::string why =
      written ? refuses_executable_mapping(path) : std::string("cannot write the module: ") + std::strerror(saved);
  if (!why.empty()) {
    remove_folder(folder);
    return Error{why};
  }
  return folder;
}

}  // namespace

// The runtime folder first, then the user's cache folder (GLib's own
// fallback when XDG_RUNTIME_DIR is unset).
Result<std::string> write_web_extension() {
  std::vector<std::string> bases{g_get_user_runtime_dir()};
  if (const std::string cache = g_get_user_cache_dir(); cache != bases.front()) bases.push_back(cache);
  std::string reasons;
  for (const auto& base : bases) {
    auto folder = write_in(base);
    if (folder) return folder;
    reasons += (reasons.empty() ? "" : "; ") + base + ": " + folder.error();
  }
  return Error{"no folder can hold the web process module (" + reasons + ")"};
}

void remove_web_extension(const std::string& folder) {
  if (!folder.empty()) remove_folder(folder);
}

}  // namespace shell
