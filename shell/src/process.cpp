#include "shell/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace shell::process {

namespace {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// The program and its arguments as exec wants them.
class Argv {
 public:
  Argv(std::string_view program, std::span<const std::string_view> args) {
    storage_.emplace_back(program);
    for (auto arg : args) storage_.emplace_back(arg);
    for (auto& s : storage_) pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
  }
  bool has_nul() const {
    return std::any_of(storage_.begin(), storage_.end(),
                       [](const std::string& s) { return s.find('\0') != std::string::npos; });
  }
  const char* program() const { return storage_.front().c_str(); }
  char* const* argv() { return pointers_.data(); }

 private:
  std::vector<std::string> storage_;
  std::vector<char*> pointers_;
};

class SpawnAttr {
 public:
  // The child starts with no blocked signals and SIGPIPE at its default,
  // whatever this process has set; `own_group` puts it in a new group.
  explicit SpawnAttr(bool own_group) {
    ok_ = posix_spawnattr_init(&attr_) == 0;
    if (!ok_) return;
    sigset_t none;
    sigemptyset(&none);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (own_group) flags = static_cast<short>(flags | POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &pipe);
    posix_spawnattr_setpgroup(&attr_, 0);
    posix_spawnattr_setflags(&attr_, flags);
  }
  ~SpawnAttr() {
    if (ok_) posix_spawnattr_destroy(&attr_);
  }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  const posix_spawnattr_t* get() const { return ok_ ? &attr_ : nullptr; }

 private:
  posix_spawnattr_t attr_{};
  bool ok_ = false;
};

class FileActions {
 public:
  FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  bool ok() const { return ok_; }
  int open(int fd, const char* path, int flags) {
    return posix_spawn_file_actions_addopen(&actions_, fd, path, flags, 0);
  }
  int dup2(int from, int to) { return posix_spawn_file_actions_adddup2(&actions_, from, to); }
  // Last of the actions: the libraries in this process (WebKit among them)
  // open files without close-on-exec, and none of that may reach a child.
  int close_all_but_standard() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    return posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
#else
#error "no way to start a child with only its standard descriptors"
#endif
  }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

Result<std::array<Fd, 2>> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error{os_error_message(errno)};
  std::array<Fd, 2> ends{Fd(fds[0]), Fd(fds[1])};
  // With a standard stream closed, a pipe end could land on 0-2 and be
  // overwritten by the child's redirections; keep every end above them.
  for (auto& end : ends) {
    if (end.get() > 2) continue;
    const int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return Error{os_error_message(errno)};
    end = Fd(moved);
  }
  return ends;
}

Result<int> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error{os_error_message(errno)};
  }
  return status;
}

// The children of run_captured that are not yet reaped, for the end of the
// program. Never destroyed: runs may still end while the process exits.
struct CapturedRuns {
  std::mutex mutex;
  std::set<pid_t> children;
  bool ending = false;
};

CapturedRuns& captured_runs() {
  static auto* runs = new CapturedRuns;
  return *runs;
}

// posix_spawnp, known to end_captured_runs from the start; once the
// program is ending, nothing starts.
int spawn_captured_run(pid_t& pid, Argv& argv, const FileActions& actions, const SpawnAttr& attr) {
  auto& runs = captured_runs();
  std::lock_guard lock(runs.mutex);
  if (runs.ending) return -1;
  const int rc = ::posix_spawnp(&pid, argv.program(), actions.get(), attr.get(), argv.argv(), environ);
  if (rc == 0) runs.children.insert(pid);
  return rc;
}

// Reaps a child of run_captured. It leaves the set once it has ended but
// before it is reaped, while its number cannot belong to another process.
Result<int> reap_captured_run(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  {
    auto& runs = captured_runs();
    std::lock_guard lock(runs.mutex);
    runs.children.erase(pid);
  }
  return wait_for(pid);
}

void end_group(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

// Ends a child we no longer want, with everything it started, and reaps it.
void kill_and_reap(pid_t pid) {
  end_group(pid);
  (void)reap_captured_run(pid);
}

Fd open_pidfd(pid_t pid) {
#if defined(__linux__) && defined(SYS_pidfd_open)
  return Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
  (void)pid;
  return Fd();
#endif
}

int poll_timeout(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

}  // namespace

std::vector<std::string> own_arguments() {
  std::vector<std::string> args;
  // Read and closed at once, and never inherited meanwhile: a descriptor
  // left open would reach every program this one starts.
  const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return args;
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fd);
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
    args.push_back(bytes.substr(start, end - start));
  if (start < bytes.size()) args.push_back(bytes.substr(start));
  return args;
}

std::string os_error_message(int errnum) {
  char buf[256];
  // The GNU strerror_r may return a static text instead of filling buf.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  const char* text = ::strerror_r(errnum, buf, sizeof buf);
#else
  const char* text = ::strerror_r(errnum, buf, sizeof buf) == 0 ? buf : "Unknown error";
#endif
  std::string message = text;
  message += " (os error ";
  message += std::to_string(errnum);
  message += ')';
  return message;
}

std::string time_limit_message(std::string_view program, std::chrono::milliseconds limit) {
  std::string message(program);
  message += " did not finish within ";
  if (limit.count() % 1000 == 0) {
    message += std::to_string(limit.count() / 1000);
    message += " s";
  } else {
    message += std::to_string(limit.count());
    message += " ms";
  }
  message += " and was stopped";
  return message;
}

std::string output_limit_message(std::string_view program, std::string_view stream, std::size_t limit) {
  constexpr std::size_t kib = 1024;
  constexpr std::size_t mib = kib * kib;
  std::string size;
  if (limit % mib == 0) {
    size = std::to_string(limit / mib) + " MiB";
  } else if (limit % kib == 0) {
    size = std::to_string(limit / kib) + " KiB";
  } else {
    size = std::to_string(limit) + (limit == 1 ? " byte" : " bytes");
  }
  std::string message(program);
  message += " wrote more than ";
  message += size;
  message += " to its ";
  message += stream;
  message += " and was stopped";
  return message;
}

bool Captured::exited_with_zero() const noexcept { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }

Result<Captured> run_captured(std::string_view program, std::span<const std::string_view> args,
                              std::chrono::milliseconds time_limit, std::size_t max_output_bytes) {
  Argv argv(program, args);
  if (argv.has_nul()) return Error{std::string(nul_byte_message)};
  const auto deadline = std::chrono::steady_clock::now() + time_limit;

  auto out = make_pipe();
  if (!out) return Error{out.error()};
  auto err = make_pipe();
  if (!err) return Error{err.error()};

  FileActions actions;
  if (!actions.ok()) return Error{os_error_message(ENOMEM)};
  if (int rc = actions.open(STDIN_FILENO, "/dev/null", O_RDONLY); rc != 0) return Error{os_error_message(rc)};
  if (int rc = actions.dup2((*out)[1].get(), STDOUT_FILENO); rc != 0) return Error{os_error_message(rc)};
  if (int rc = actions.dup2((*err)[1].get(), STDERR_FILENO); rc != 0) return Error{os_error_message(rc)};
  if (int rc = actions.close_all_but_standard(); rc != 0) return Error{os_error_message(rc)};
  SpawnAttr attr(/*own_group=*/true);
  if (!attr.get()) return Error{os_error_message(ENOMEM)};

  pid_t pid = -1;
  if (int rc = spawn_captured_run(pid, argv, actions, attr); rc != 0)
    return Error{rc < 0 ? std::string(ending_message) : os_error_message(rc)};
  (*out)[1].reset();
  (*err)[1].reset();
  Fd pidfd = open_pidfd(pid);

  Captured captured;
  std::array<Fd*, 2> streams{&(*out)[0], &(*err)[0]};
  std::array<std::string*, 2> sinks{&captured.standard_output, &captured.standard_error};
  constexpr std::array<std::string_view, 2> stream_names{"standard output", "standard error"};
  std::vector<char> buffer(64 * 1024);

  // Take from whichever pipe has data so that a flood on one cannot stall.
  while (streams[0]->open() || streams[1]->open()) {
    std::array<pollfd, 2> fds{};
    nfds_t count = 0;
    std::array<int, 2> which{};
    for (int i = 0; i < 2; ++i) {
      if (!streams[static_cast<std::size_t>(i)]->open()) continue;
      fds[count] = pollfd{streams[static_cast<std::size_t>(i)]->get(), POLLIN, 0};
      which[count++] = i;
    }
    const int ready = ::poll(fds.data(), count, poll_timeout(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      kill_and_reap(pid);
      return Error{os_error_message(saved)};
    }
    if (ready == 0) {
      kill_and_reap(pid);
      return Error{time_limit_message(program, time_limit)};
    }
    for (nfds_t k = 0; k < count; ++k) {
      if (fds[k].revents == 0) continue;
      const auto i = static_cast<std::size_t>(which[k]);
      const ssize_t n = ::read(streams[i]->get(), buffer.data(), buffer.size());
      if (n > 0) {
        // Checked before the bytes are kept: a flood holds at most the cap.
        const auto got = static_cast<std::size_t>(n);
        if (got > max_output_bytes - sinks[i]->size()) {
          kill_and_reap(pid);
          return Error{output_limit_message(program, stream_names[i], max_output_bytes)};
        }
        sinks[i]->append(buffer.data(), got);
      } else if (n == 0) {
        streams[i]->reset();
      } else if (errno != EINTR && errno != EAGAIN) {
        const int saved = errno;
        kill_and_reap(pid);
        return Error{os_error_message(saved)};
      }
    }
  }

  // Both outputs are closed, but the child may live on; the limit still holds.
  if (pidfd.open()) {
    for (;;) {
      pollfd exited{pidfd.get(), POLLIN, 0};
      const int ready = ::poll(&exited, 1, poll_timeout(deadline));
      if (ready > 0) break;
      if (ready == 0) {
        kill_and_reap(pid);
        return Error{time_limit_message(program, time_limit)};
      }
      if (errno != EINTR) break;  // the blocking wait below still ends it
    }
  }
  auto status = reap_captured_run(pid);
  if (!status) return Error{status.error()};
  captured.wait_status = *status;
  return captured;
}

void end_captured_runs() {
  auto& runs = captured_runs();
  std::lock_guard lock(runs.mutex);
  runs.ending = true;
  for (pid_t pid : runs.children) end_group(pid);
}

Result<void> spawn_detached(std::string_view program, std::span<const std::string_view> args) {
  Argv argv(program, args);
  if (argv.has_nul()) return Error{std::string(nul_byte_message)};
  SpawnAttr attr(/*own_group=*/false);
  if (!attr.get()) return Error{os_error_message(ENOMEM)};
  FileActions actions;
  if (!actions.ok()) return Error{os_error_message(ENOMEM)};
  if (int rc = actions.close_all_but_standard(); rc != 0) return Error{os_error_message(rc)};

  // The reaper exists before the child does, so no child is ever left
  // without one; it gets -1 when nothing was started.
  std::promise<pid_t> started;
  try {
    std::thread([child = started.get_future()]() mutable {
      const pid_t pid = child.get();
      if (pid > 0) (void)wait_for(pid);
    }).detach();
  } catch (const std::system_error& e) {
    return Error{os_error_message(e.code().value())};
  }

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv.program(), actions.get(), attr.get(), argv.argv(), environ);
  started.set_value(rc == 0 ? pid : -1);
  if (rc != 0) return Error{os_error_message(rc)};
  return {};
}

}  // namespace shell::process
