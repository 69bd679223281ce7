#pragma once
// Private X servers, window managers and session buses for tests that act on
// the desktop, so that tests running side by side cannot disturb each other.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;

// A temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/zovrin-test-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Before any window exists nothing waits for this process, so plain
// blocking runs are fine.
inline std::string run_now(const std::string& command) {
  gchar* out = nullptr;
  g_spawn_command_line_sync(command.c_str(), &out, nullptr, nullptr, nullptr);
  std::string text = out ? out : "";
  g_free(out);
  return text;
}

// The program's window main, shown on the display; "" when there is none.
inline std::string shown_window() {
  std::string id = run_now("xdotool search --onlyvisible --name '^Zovrin$'");
  return id.substr(0, id.find('\n'));
}

// GTK keeps the display it opened first, and GDBus its session bus
// connection, for the rest of the process: a test that runs the application
// in this process on an X server or bus of its own leaves them pointing at a
// server that has gone. Such a test runs here when it is the only one this
// process runs (as ctest runs it): false. Among others (the program run
// whole) it runs in a child process of this program instead, whose failure
// is this test's: true, and the caller returns.
inline bool ran_in_own_process() {
  const auto* unit = ::testing::UnitTest::GetInstance();
  if (unit->test_to_run_count() == 1) return false;
  const auto* test = unit->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  const gchar* argv[] = {"/proc/self/exe", filter.c_str(), nullptr};
  gchar *out = nullptr, *err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &status,
                    &error)) {
    ADD_FAILURE() << "cannot run the test in a process of its own: " << error->message;
    g_error_free(error);
    return true;
  }
  if (!g_spawn_check_wait_status(status, nullptr)) ADD_FAILURE() << "in a process of its own:\n" << out << err;
  g_free(out);
  g_free(err);
  return true;
}

// A child process of the test, ended by signal when the test ends.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (!process_) return;
    g_subprocess_send_signal(process_, SIGCONT);
    g_subprocess_send_signal(process_, SIGTERM);
    g_subprocess_wait(process_, nullptr, nullptr);
    g_object_unref(process_);
  }
  // Starts argv; with `first_line`, waits for and gives its first output line.
  std::string start(const std::vector<std::string>& argv, bool first_line) {
    std::vector<const char*> args;
    for (const auto& a : argv) args.push_back(a.c_str());
    args.push_back(nullptr);
    auto flags = first_line ? G_SUBPROCESS_FLAGS_STDOUT_PIPE : G_SUBPROCESS_FLAGS_STDOUT_SILENCE;
    GError* error = nullptr;
    process_ = g_subprocess_newv(args.data(), flags, &error);
    if (!process_) {
      std::string message = error->message;
      g_error_free(error);
      throw std::runtime_error("cannot start " + argv[0] + ": " + message);
    }
    if (!first_line) return {};
    GDataInputStream* lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
    gchar* line = g_data_input_stream_read_line(lines, nullptr, nullptr, nullptr);
    std::string text = line ? line : "";
    g_free(line);
    g_object_unref(lines);
    return text;
  }
  void signal(int sig) { g_subprocess_send_signal(process_, sig); }
  pid_t pid() const {
    const char* id = process_ ? g_subprocess_get_identifier(process_) : nullptr;
    return id ? static_cast<pid_t>(std::stol(id)) : -1;
  }

 private:
  GSubprocess* process_ = nullptr;
};

// An X server for this test alone, optionally with a window manager.
class PrivateDisplay {
 public:
  explicit PrivateDisplay(bool window_manager) {
    // -noreset: a server whose last client leaves resets itself, and a
    // window manager that connects during that reset fails to start (our
    // readiness probes come and go while openbox starts).
    const std::string number =
        xvfb_.start({"Xvfb", "-displayfd", "1", "-noreset", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, true);
    if (number.empty()) throw std::runtime_error("Xvfb did not start");
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    if (!window_manager) return;
    wm_.start({"openbox", "--sm-disable"}, false);
    for (int i = 0; i < 200; ++i) {
      if (run_now("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos) return;
      g_usleep(50000);
    }
    throw std::runtime_error("the window manager did not start");
  }

 private:
  Child xvfb_;
  Child wm_;
};

// A session bus for this test alone, with no services to activate.
class PrivateBus {
 public:
  PrivateBus() {
    char pattern[] = "/tmp/zovrin-bus-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    std::ofstream(dir_ / "bus.conf")
        << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)"
        << dir_.string() << R"(</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    const std::string address = daemon_.start(
        {"dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(), "--print-address=1", "--nofork"}, true);
    if (address.empty()) throw std::runtime_error("dbus-daemon did not start");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  ~PrivateBus() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
  Child daemon_;
};

// A child of the test in a process group of its own: stopping it ends the
// programs it started as well, and it is told to end when the test process
// dies, however that happens.
class ProcessGroup {
 public:
  ProcessGroup() = default;
  ProcessGroup(const ProcessGroup&) = delete;
  ProcessGroup& operator=(const ProcessGroup&) = delete;
  ~ProcessGroup() { stop(); }

  // Starts argv (argv[0] looked up on PATH) with the test's environment
  // changed by `environment`: "NAME=VALUE" sets NAME, a bare "NAME" removes
  // it. Output goes to `log` when given, else nowhere.
  void start(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {},
             const fs::path& log = {}) {
    gchar* found = g_find_program_in_path(argv[0].c_str());
    if (!found) throw std::runtime_error("cannot find " + argv[0]);
    const std::string program = found;
    g_free(found);
    std::vector<std::string> variables;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      bool replaced = false;
      for (const auto& change : environment) replaced = replaced || change.substr(0, change.find('=')) == name;
      if (!replaced) variables.push_back(entry);
    }
    for (const auto& change : environment)
      if (change.find('=') != std::string::npos) variables.push_back(change);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    const int out = ::open(log.empty() ? "/dev/null" : log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) throw std::runtime_error("cannot open " + log.string());
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Only async-signal-safe calls between fork and exec.
      ::setpgid(0, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // a chance to end what it started
      if (::getppid() != parent) ::_exit(127);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execve(program.c_str(), args.data(), envp.data());
      ::_exit(127);
    }
    ::close(out);
    if (pid < 0) throw std::runtime_error("cannot start " + argv[0]);
    ::setpgid(pid, pid);  // from this side too, so that stop() finds the group at once
    pid_ = pid;
  }

  pid_t pid() const { return pid_; }

  // Whether the program has ended (it stays unreaped until stop()).
  bool ended() const {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    return pid_ > 0 && ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
  }

  // SIGTERM to the group, up to ten seconds for the program to end, then
  // SIGKILL to whatever is left of the group. The program is reaped last, so
  // the group's id cannot have been taken by another in between.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGCONT);
    ::kill(-pid_, SIGTERM);
    for (int i = 0; i < 500 && !ended(); ++i) g_usleep(20000);
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// The accessibility bus of a desktop whose accessibility is on, for this test
// alone: at-spi-bus-launcher on the session bus of `bus` (org.a11y.Bus, its
// org.a11y.Status IsEnabled true from the start) and the registry of
// accessible applications, both ended with the test. Settings stay in memory:
// nothing of the user's is read or changed. Start it after the test's
// PrivateDisplay.
class AccessibilityBus {
 public:
  explicit AccessibilityBus(const PrivateBus& bus) {
    const std::vector<std::string> environment{"XDG_RUNTIME_DIR=" + bus.dir().string(), "GSETTINGS_BACKEND=memory"};
    launcher_.start({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately", "--a11y=1"}, environment);
    GDBusConnection* session = connect(::getenv("DBUS_SESSION_BUS_ADDRESS"));
    for (int i = 0; i < 1000 && address_.empty(); ++i) {
      GVariant* reply =
          g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                                      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
      if (reply) {
        const gchar* address = nullptr;
        g_variant_get(reply, "(&s)", &address);
        address_ = address;
        g_variant_unref(reply);
      } else {
        g_usleep(20000);
      }
    }
    g_object_unref(session);
    if (address_.empty()) throw std::runtime_error("the accessibility bus did not start");
    // Started by us before anyone asks for it, so that the bus does not
    // start one of its own that would outlive the test.
    registry_.start({"/usr/libexec/at-spi2-registryd"}, environment);
    GDBusConnection* a11y = connect(address_.c_str());
    bool owned = false;
    for (int i = 0; i < 1000 && !owned; ++i) {
      GVariant* reply =
          g_dbus_connection_call_sync(a11y, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "NameHasOwner", g_variant_new("(s)", "org.a11y.atspi.Registry"),
                                      G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
      if (reply) {
        gboolean has_owner = FALSE;
        g_variant_get(reply, "(b)", &has_owner);
        owned = has_owner;
        g_variant_unref(reply);
      }
      if (!owned) g_usleep(20000);
    }
    g_object_unref(a11y);
    if (!owned) throw std::runtime_error("the accessibility registry did not start");
  }
  const std::string& address() const { return address_; }

 private:
  static GDBusConnection* connect(const char* address) {
    GError* error = nullptr;
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* connection =
        g_dbus_connection_new_for_address_sync(address ? address : "", flags, nullptr, nullptr, &error);
    if (!connection) {
      std::string message = error->message;
      g_error_free(error);
      throw std::runtime_error("cannot connect to " + std::string(address ? address : "") + ": " + message);
    }
    return connection;
  }

  ProcessGroup launcher_;
  ProcessGroup registry_;
  std::string address_;
};

}  // namespace e2e
