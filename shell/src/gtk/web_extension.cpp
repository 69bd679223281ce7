// The web process's half of the command channel is a module that WebKit
// loads from a folder. It is built into this program and written, at the
// first window, to a folder of this run's own, so that it always matches
// the program that talks to it and no other file can stand in for it.
#include "app_impl.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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
    struct stat info{};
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

}  // namespace

Result<std::string> write_web_extension() {
  const std::string base = g_get_user_runtime_dir();
  (void)g_mkdir_with_parents(base.c_str(), 0700);
  remove_abandoned(base);
  std::string folder = base + "/" + std::string(folder_prefix) + std::to_string(getpid()) + "-XXXXXX";
  if (!g_mkdtemp_full(folder.data(), 0700))
    return Error{"cannot make a folder for the web process module in " + base + ": " + std::strerror(errno)};
  const std::string path = folder + "/" + module_name;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0500);
  const auto size = static_cast<std::size_t>(zovrin_channel_extension_end - zovrin_channel_extension);
  const bool written = fd >= 0 && write_all(fd, zovrin_channel_extension, size);
  const int saved = errno;
  if (fd >= 0) close(fd);
  if (!written) {
    remove_folder(folder);
    return Error{"cannot write the web process module " + path + ": " + std::strerror(saved)};
  }
  return folder;
}

void remove_web_extension(const std::string& folder) {
  if (!folder.empty()) remove_folder(folder);
}

}  // namespace shell
