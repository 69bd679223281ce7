#pragma once
// Private X servers, window managers and session buses for tests that act on
// the desktop, so that tests running side by side cannot disturb each other.
#include <gio/gio.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;

// Before any window exists nothing waits for this process, so plain
// blocking runs are fine.
inline std::string run_now(const std::string& command) {
  gchar* out = nullptr;
  g_spawn_command_line_sync(command.c_str(), &out, nullptr, nullptr, nullptr);
  std::string text = out ? out : "";
  g_free(out);
  return text;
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

 private:
  GSubprocess* process_ = nullptr;
};

// An X server for this test alone, optionally with a window manager.
class PrivateDisplay {
 public:
  explicit PrivateDisplay(bool window_manager) {
    const std::string number =
        xvfb_.start({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, true);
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

}  // namespace e2e
