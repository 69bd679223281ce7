#pragma once
// Runs the application as the program builds and sets it up, in a real
// window under the virtual display, with test pages as local content and a
// local HTTPS server standing in for the product's hosts and for
// evil.example, a host the window refuses (reached through a test proxy;
// its certificate is trusted by this harness only).
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace e2e {

using Json = nlohmann::json;

struct Options {
  std::map<std::string, std::string> local_pages;  // path -> HTML
  bool web = false;                                // start the test web server
  // Navigation policy of window main; the application's own by default,
  // widened to local content.
  std::function<bool(std::string_view)> policy;
  // Components in place of the program's own of the same name, or after
  // them, and extra command keys of theirs that local content may call
  // ("plugin:<name>|<command>").
  std::vector<std::shared_ptr<shell::Component>> components = {};
  std::vector<std::pair<std::string, std::string>> extra_local_commands = {};
  // As the program: one instance on the session bus under the product's
  // identifier, later launches handled by the program's handler, and the
  // toggle shortcut registered. Without it, neither (test processes share
  // the bus and the display).
  bool as_program = false;
  // Changes to the application's context before the build (settings).
  std::function<void(shell::Context&)> adjust_context = {};
  // The label of the one window; another than main leaves main absent.
  std::string window_label = "main";
  // The address the window is made with (about:blank when empty).
  std::string main_url = {};
};

// One harness at a time: ctest runs every end-to-end test in a process of
// its own, a program run whole makes one after another.
class Harness {
 public:
  explicit Harness(Options options);
  ~Harness();

  shell::Application& app() { return *app_; }
  WebKitWebView* view();
  const std::string& window_label() const { return window_label_; }

  // Loads `url` in window main and waits until the load has finished.
  void load(const std::string& url);
  // Runs `trigger` and waits until a load of the main frame has finished.
  bool until_loaded(const std::function<void()>& trigger, double seconds = 20);
  // Runs `body` as an async function in the page's main world and waits for
  // its promise: the resolved value, or the rejection text, or "timed out"
  // after `seconds` (the answer may still come later; it is dropped).
  struct Outcome {
    bool ok;
    Json value;
    std::string error;
  };
  Outcome call(const std::string& body, const std::string& world = "", double seconds = 20);
  // Iterates the main loop until `done` holds or the time is up.
  bool run_until(const std::function<bool()>& done, double seconds = 10);

  std::string temp_dir() const { return dir_; }
  // The test web server's plain HTTP port on the loopback address.
  int http_port() const { return http_port_; }
  // Every request the test web server and its proxy have received, in
  // order: "<method> <host> <path>" (CONNECT: the host and "host:port").
  std::vector<std::string> requests() const;

 private:
  void start_web_server();
  shell::AppHandle app_;
  std::string window_label_;
  std::string dir_;
  int server_pid_ = -1;
  int server_stdin_ = -1;
  int http_port_ = 0;
};

std::string local_url(const std::string& path);

struct ToolRun {
  int status = -1;  // -1: it did not start, did not end in time or was killed
  std::string out;
};
// Runs a tool while this process keeps serving its windows: the tool may
// be waiting for this very process (a selection it owns). Without
// `capture` its output is dropped, so a child it leaves behind (xclip
// stays to serve its selection) does not hold the run open.
ToolRun run_tool(Harness& h, const std::vector<std::string>& argv, const std::string* input = nullptr,
                 bool capture = true);
// Runs a shell command line the same way, expecting it to end: its output
// and error output, without the final line ends.
std::string run_shell(Harness& h, const std::string& command);
// Reads the arguments a fake tool recorded (NUL-separated), or nothing yet.
std::optional<std::vector<std::string>> read_record(const std::string& file);

}  // namespace e2e
