/*
 * Builds the application from the product's configuration, with test pages served as local assets
 * and, optionally, a local HTTPS server and proxy. The constructor makes a temporary folder, puts
 * fake tools first on PATH, builds the context, adds any extra command permissions, starts the
 * server, builds and activates the application, then waits out the blank first load. Every wait
 * (page loads, script calls, tool runs) goes through run_until, which keeps turning the GLib main
 * loop, so windows and asynchronous callbacks are served while a test waits. Answers that can
 * arrive after a timeout are written into shared_ptr-held state. The destructor stops the server,
 * lets the application end, drains the loop and removes the folder.
 */
#include "harness.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "zovrin/config/access_table.hpp"
#include "zovrin/config/context.hpp"
#include "zovrin/config/manifests.hpp"
#include "zovrin/run.hpp"
#include "zovrin/window.hpp"

namespace e2e {
namespace {

// Serves only exact-path matches from the map; any other path gives nullopt. Enumeration and CSP
// hashes report nothing.
class PageTable final : public shell::AssetProvider {
 public:
  explicit PageTable(std::map<std::string, std::string> pages) : pages_(std::move(pages)) {}
  void setup() override {}
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const override {
    auto it = pages_.find(std::string(path));
    if (it == pages_.end()) return std::nullopt;
    return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
  }
  void for_each(const std::function<void(std::string_view, std::span<const std::uint8_t>)>&) const override {}
  std::vector<std::string> csp_hashes(std::string_view) const override { return {}; }

 private:
  std::map<std::string, std::string> pages_;
};

// A missing file yields an empty string, because nothing can be read from the unopened stream.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::string local_url(const std::string& path) {
  // For example, local_url("/page.html") joins shell::local_scheme, "://", shell::local_host and
  // "/page.html".
  return std::string(shell::local_scheme) + "://" + std::string(shell::local_host) + path;
}

// The record "a\0b\0" gives {"a", "b"}. A missing file gives nullopt, while an empty file gives an
// empty vector, so callers can tell "not run yet" from "run with no arguments".
std::optional<std::vector<std::string>> read_record(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::string> out;
  std::string part;
  while (std::getline(in, part, '\0')) out.push_back(part);
  return out;
}

Harness::Harness(Options options) {
  char tmpl[] = "/tmp/zovrin-e2e-XXXXXX";
  // mkdtemp replaces the XXXXXX in tmpl in place and creates the folder.
  dir_ = mkdtemp(tmpl);
  // Fake tools first on PATH; they record into the temp folder.
  std::string path = std::string(ZOVRIN_FAKE_TOOLS) + ":" + std::getenv("PATH");
  setenv("PATH", path.c_str(), 1);
  setenv("FAKE_TOOL_RECORD", (dir_ + "/record").c_str(), 1);

  auto built = zovrin::config::build_app_context(zovrin::config::FrontendAssetTable::compiled());
  auto context = zovrin::to_shell_context(std::move(std::get<zovrin::config::AppContext>(built)));
  context.assets = std::make_unique<PageTable>(std::move(options.local_pages));
  if (!options.extra_local_commands.empty()) {
    // The product's table plus the test's own commands, resolved the same way.
    auto manifests = zovrin::config::build_manifest_table();
    auto capability = zovrin::config::app_capability(ZOVRIN_WEB_HOST, ZOVRIN_SECOND_HOST, ZOVRIN_SIGNIN_HOST);
    for (const auto& [manifest, command] : options.extra_local_commands) {
      shell::acl::PermissionRule rule;
      rule.identifier = "allow-" + command;
      rule.allowed_commands = {command};
      // emplace keeps an existing rule with the same identifier, and stored refers to whichever
      // one is in the table. manifests[manifest] creates an empty manifest for an unknown name.
      auto& stored = manifests[manifest].permissions.emplace(rule.identifier, rule).first->second;
      capability.permissions.push_back({manifest, stored.identifier});
    }
    auto resolved = zovrin::config::resolve_capability(manifests, capability);
    if (!resolved) throw std::runtime_error(resolved.error());
    // Replaces the context's authority only when extra commands were given. Otherwise the context
    // keeps the authority it was built with.
    context.authority = std::make_unique<shell::acl::RuntimeAuthority>(std::move(manifests), std::move(*resolved));
  }
  context.hardware_acceleration = false;
  // Runs after every earlier setting, so a test can override any of them, including assets and
  // hardware acceleration.
  if (options.adjust_context) options.adjust_context(context);
  window_label_ = options.window_label;
  if (options.web) {
    start_web_server();
    std::string pem = read_file(dir_ + "/cert.pem");
    // evil.example too: a refused server that the window could reach, so
    // that a request for it would show in the server's log.
    for (const char* host : {ZOVRIN_WEB_HOST, ZOVRIN_SECOND_HOST, ZOVRIN_SIGNIN_HOST, "evil.example"})
      context.trusted_certificates.emplace_back(pem, host);
  }
  // start_web_server wrote this file, so it is read only after the server started.
  if (options.web) context.proxy_url = "http://127.0.0.1:" + read_file(dir_ + "/proxy-port");

  // Window main opens blank and may reach the test pages; the program's
  // handlers, components and setup otherwise.
  zovrin::StartOptions start;
  start.main_url = options.main_url.empty() ? "about:blank" : options.main_url;
  start.main_label = window_label_;
  if (options.policy) {
    // A custom policy replaces the navigation check, and permits is cleared to nullptr.
    start.on_navigation = options.policy;
    start.permits = nullptr;
  } else {
    start.on_navigation = [](std::string_view url) {
      // By default, anything under the local scheme and host is allowed, and everything else goes
      // to the program's own rule.
      return url.starts_with(local_url("/")) || zovrin::allow_navigation(url);
    };
    start.permits = [](std::string_view url) {
      return url.starts_with(local_url("/")) || zovrin::navigation_permitted(url);
    };
  }
  start.components = std::move(options.components);
  // Test processes share one session bus and one display: only a test run
  // as the program takes the instance's name and the toggle key.
  start.single_instance = options.as_program;
  start.toggle_shortcut = options.as_program;
  // Tests that need the start-up checks run them on a clock of their own.
  start.startup_checks = false;
  // Launch at login writes into the home folder: a temporary one here.
  if (options.as_program) setenv("HOME", dir_.c_str(), 1);
  auto app = zovrin::application_builder(std::move(start)).build(std::move(context));
  // A failed build throws with the builder's error text.
  if (!app) throw std::runtime_error(app.error());
  app_ = *app;
  // The first launch's setup, as the loop's start runs it in the program.
  app_->activate();
  if (!view()) throw std::runtime_error("setup made no window " + window_label_);
  // The end of this first load (about:blank) comes later, from the main
  // loop; it must not pass for the end of the first page a test loads.
  // (The flag lives as long as the handler, should the wait below throw.)
  auto* first_loaded = new bool(false);
  // The destroy notify deletes the flag when the handler is disconnected, at the disconnect below
  // or whenever the signal connection is torn down.
  const gulong first_load = g_signal_connect_data(
      view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
        if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(d) = true;
      }),
      first_loaded, +[](gpointer d, GClosure*) { delete static_cast<bool*>(d); }, GConnectFlags{});
  // A first load gets 60 seconds, longer than run_until's default of 10.
  const bool loaded = run_until([&] { return *first_loaded; }, 60);
  g_signal_handler_disconnect(view(), first_load);
  if (!loaded) throw std::runtime_error("the window's first page did not load");
}

Harness::~Harness() {
  // Closing the server's stdin comes first, then SIGTERM and a blocking reap.
  if (server_stdin_ >= 0) close(server_stdin_);
  if (server_pid_ > 0) {
    kill(server_pid_, SIGTERM);
    waitpid(server_pid_, nullptr, 0);
  }
  // The application ends on this thread, or from the main loop when a task
  // on another thread lets go of it last: the next one in this process
  // registers only after it has ended.
  std::weak_ptr<shell::Application> ending = app_;
  app_.reset();
  (void)run_until([&] { return ending.expired(); }, 30);
  // Dispatches every pending source without blocking, so callbacks queued by this application run
  // now and not inside the next harness.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  std::string cmd = "rm -rf '" + dir_ + "'";
  (void)std::system(cmd.c_str());
}

void Harness::start_web_server() {
  // One self-signed certificate, valid for two days, names every served host as a subject
  // alternative name.
  std::string make_cert = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=zovrin-test -keyout '" + dir_ +
                          "/key.pem' -out '" + dir_ + "/cert.pem' -addext 'subjectAltName=DNS:" + ZOVRIN_WEB_HOST +
                          ",DNS:" + ZOVRIN_SECOND_HOST + ",DNS:" + ZOVRIN_SIGNIN_HOST + ",DNS:evil.example" +
                          "' >/dev/null 2>&1";
  if (std::system(make_cert.c_str()) != 0) throw std::runtime_error("openssl failed");
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
  server_pid_ = fork();
  if (server_pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[1]);
    close(out[0]);
    execlp("python3", "python3", ZOVRIN_WEB_SERVER, (dir_ + "/cert.pem").c_str(), (dir_ + "/key.pem").c_str(),
           ZOVRIN_E2E_PAGES, (dir_ + "/requests.log").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  server_stdin_ = in[1];
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  if (!line.starts_with("ready ")) throw std::runtime_error("web server did not start: " + line);
  // The server's first line is "ready <proxy> <http>". For example, "ready 40001 40002" writes
  // "40001" to proxy-port and sets http_port_ to 40002.
  std::istringstream ports(line.substr(6));
  std::string proxy_port;
  ports >> proxy_port >> http_port_;
  std::ofstream(dir_ + "/proxy-port") << proxy_port;
}

std::vector<std::string> Harness::requests() const {
  std::vector<std::string> out;
  // The log is read fresh on every call. A missing log gives an empty list.
  std::ifstream in(dir_ + "/requests.log");
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

WebKitWebView* Harness::view() {
  auto w = app_->get_window(window_label_);
  // Null when no window has this label. Callers that pass the result on assume the window exists.
  return w ? w->webview() : nullptr;
}

// done is checked before the deadline, so a condition that already holds returns true even with
// zero seconds. If no source was ready, the loop sleeps 2 ms instead of spinning. The deadline is
// checked only between iterations, so one long dispatch can overrun it.
bool Harness::run_until(const std::function<bool()>& done, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

bool Harness::until_loaded(const std::function<void()>& trigger, double seconds) {
  bool finished = false;
  // The handler is connected before trigger runs, so a finish that fires during trigger is not
  // missed. The handler is disconnected before return, so the stack flag is safe. Any finished
  // load counts.
  auto id = g_signal_connect(view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                               if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(d) = true;
                             }),
                             &finished);
  trigger();
  bool ok = run_until([&] { return finished; }, seconds);
  g_signal_handler_disconnect(view(), id);
  return ok;
}

void Harness::load(const std::string& url) {
  if (!until_loaded([&] { webkit_web_view_load_uri(view(), url.c_str()); }))
    throw std::runtime_error("page did not load: " + url);
}

Harness::Outcome Harness::call(const std::string& body, const std::string& world, double seconds) {
  // The webview answers when the promise settles, however long after this
  // call gave up: the answer's place is owned by both.
  struct Wait {
    bool done = false;
    Outcome outcome{};
  };
  // The callback owns a heap copy of this shared_ptr, so Wait stays alive until both the waiter
  // and a late callback have let go.
  auto wait = std::make_shared<Wait>();
  webkit_web_view_call_async_javascript_function(
      view(), body.c_str(), -1, nullptr, world.empty() ? nullptr : world.c_str(), nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Wait>> owned(static_cast<std::shared_ptr<Wait>*>(data));
        Wait& w = **owned;
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          // The message is copied into the Outcome's std::string before the GError is freed.
          w.outcome = {false, nullptr, error ? error->message : "unknown error"};
          if (error) g_error_free(error);
        } else {
          // undefined becomes Json null. Parsing without exceptions turns malformed JSON into a
          // discarded value instead of throwing.
          char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
          w.outcome = {true, json ? Json::parse(json, nullptr, false) : Json(nullptr), ""};
          g_free(json);
          g_object_unref(value);
        }
        w.done = true;
      },
      new std::shared_ptr<Wait>(wait));
  // After a timeout the caller gets "timed out", and a later answer lands only in the abandoned
  // Wait.
  if (!run_until([&] { return wait->done; }, seconds)) return {false, nullptr, "timed out"};
  return wait->outcome;
}

ToolRun run_tool(Harness& h, const std::vector<std::string>& argv, const std::string* input, bool capture) {
  std::vector<const char*> args;
  // The pointers refer into argv, which outlives the process start. The trailing nullptr ends the
  // list, as g_subprocess_newv requires.
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  auto flags =
      static_cast<GSubprocessFlags>((capture ? G_SUBPROCESS_FLAGS_STDOUT_PIPE : G_SUBPROCESS_FLAGS_STDOUT_SILENCE) |
                                    G_SUBPROCESS_FLAGS_STDERR_SILENCE | (input ? G_SUBPROCESS_FLAGS_STDIN_PIPE : 0));
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_newv(args.data(), flags, &error);
  if (!process) {
    ToolRun failed;
    // status stays at -1, and out carries the reason.
    failed.out = std::string("cannot start ") + argv[0] + ": " + error->message;
    g_error_free(error);
    return failed;
  }
  // The answer may come after the wait below gave up.
  struct State {
    bool done = false;
    std::string out;
  };
  auto state = std::make_shared<State>();
  GBytes* stdin_bytes = input ? g_bytes_new(input->data(), input->size()) : nullptr;
  g_subprocess_communicate_async(
      process, stdin_bytes, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<State>> owned(static_cast<std::shared_ptr<State>*>(data));
        State* s = owned->get();
        GBytes* out = nullptr;
        if (g_subprocess_communicate_finish(G_SUBPROCESS(source), result, &out, nullptr, nullptr) && out) {
          gsize size = 0;
          auto* bytes = static_cast<const char*>(g_bytes_get_data(out, &size));
          s->out.assign(bytes, size);
          g_bytes_unref(out);
        }
        s->done = true;
      },
      new std::shared_ptr<State>(state));
  if (stdin_bytes) g_bytes_unref(stdin_bytes);
  ToolRun run;
  // A tool gets up to 60 seconds. status is -1 unless it exited normally, so a process killed by a
  // signal also gives -1.
  if (h.run_until([&] { return state->done; }, 60)) {
    run.status = g_subprocess_get_if_exited(process) ? g_subprocess_get_exit_status(process) : -1;
    run.out = state->out;
  } else {
    // On timeout the process is killed, and status stays -1.
    g_subprocess_force_exit(process);
  }
  g_object_unref(process);
  return run;
}

std::string run_shell(Harness& h, const std::string& command) {
  // Error output is merged into stdout. A run that did not end in time fails the EXPECT, and
  // trailing line ends are stripped: "held\n" becomes "held".
  ToolRun run = run_tool(h, {"sh", "-c", command + " 2>&1"});
  EXPECT_NE(run.status, -1) << command;
  while (!run.out.empty() && run.out.back() == '\n') run.out.pop_back();
  return run.out;
}

}  // namespace e2e
