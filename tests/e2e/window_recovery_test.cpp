// Window main stays usable for the whole run, in a real window and webview:
// it carries its icon for taskbars and switchers; an answer that comes after
// the user went back to its document reaches it; it comes back to its page,
// with the bridge, after its web process was killed, and stops trying when
// it keeps dying until it is shown again. (A start without network:
// window_offline_test.cpp.)
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "harness.hpp"
#include "zovrin/visibility.hpp"

// After the test headers, whose names Xlib's macros would take.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

using e2e::Harness;
using e2e::Json;

namespace {

const std::string version = "1.2.23";
const std::string web_page = std::string("https://") + ZOVRIN_WEB_HOST + "/history.html";
const std::string cached_page = std::string("https://") + ZOVRIN_WEB_HOST + "/cached/history.html";

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int line_count(const std::string& path) {
  const std::string text = file_text(path);
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// The page's stamp (history.html), or null when no such page is shown.
Json stamp(Harness& h) {
  auto r = h.call("return typeof stamp === 'number' ? stamp : null;", "", 5);
  return r.ok ? r.value : Json(nullptr);
}

// One application per process (its window lives as long as the process),
// shared by the tests here, with the test web server.
class WindowMain : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { harness = new Harness({{}, true, {}}); }
  static void TearDownTestSuite() {
    delete harness;
    harness = nullptr;
  }
  static Harness* harness;
};
Harness* WindowMain::harness = nullptr;

// ---- The icon ---------------------------------------------------------------

TEST_F(WindowMain, CarriesTheIconInSeveralSizes) {
  Harness& h = *harness;
  GtkWindow* window = h.app().get_window("main")->gtk_window();
  ASSERT_TRUE(window);
  ASSERT_TRUE(h.run_until([&] { return gtk_widget_get_realized(GTK_WIDGET(window)); }));
  const Window xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window)));
  gdk_display_sync(gdk_display_get_default());

  // Read as a taskbar would, over a connection of its own.
  Display* display = XOpenDisplay(nullptr);
  ASSERT_TRUE(display);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, xid, XInternAtom(display, "_NET_WM_ICON", False), 0, 1 << 22, False,
                                        XA_CARDINAL, &type, &format, &count, &after, &data);
  std::vector<unsigned long> values;
  if (status == Success && data)
    values.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);
  if (data) XFree(data);
  XCloseDisplay(display);
  ASSERT_EQ(type, XA_CARDINAL) << "window main has no _NET_WM_ICON";
  ASSERT_EQ(format, 32);

  // Width, height and that many ARGB pixels, image after image.
  std::set<std::pair<unsigned long, unsigned long>> sizes;
  std::size_t at = 0;
  while (at + 2 <= values.size()) {
    const unsigned long width = values[at], height = values[at + 1];
    ASSERT_LE(at + 2 + width * height, values.size()) << "an image runs past the property's end";
    // The compiled-in icon is opaque in every pixel, at every size.
    for (std::size_t i = 0; i < width * height; ++i)
      ASSERT_EQ(values[at + 2 + i] >> 24 & 0xFF, 0xFFu) << width << "x" << height;
    sizes.insert({width, height});
    at += 2 + width * height;
  }
  EXPECT_EQ(at, values.size());
  for (unsigned long size : {16ul, 32ul, 48ul, 64ul, 128ul, 256ul})
    EXPECT_TRUE(sizes.count({size, size})) << "no " << size << "x" << size << " image";
}

// ---- An answer after Back -----------------------------------------------

// A run of the script tool that lasts until the test lets it end: the
// page's call is answered only after the page has gone and come back.
TEST_F(WindowMain, AnswersACallAfterItsDocumentCameBackFromTheCacheOnceAndRunsItOnce) {
  Harness& h = *harness;
  const std::string gate = h.temp_dir() + "/gate", runs = h.temp_dir() + "/runs", out = h.temp_dir() + "/out";
  ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
  std::ofstream(out) << "the script's answer\n";
  // Set for this test only, however it ends.
  struct Env {
    Env(const std::string& gate_path, const std::string& runs_path, const std::string& out_path) {
      setenv("FAKE_TOOL_GATE", gate_path.c_str(), 1);
      setenv("FAKE_TOOL_RUNS", runs_path.c_str(), 1);
      setenv("FAKE_TOOL_STDOUT", out_path.c_str(), 1);
    }
    ~Env() {
      for (const char* name : {"FAKE_TOOL_GATE", "FAKE_TOOL_RUNS", "FAKE_TOOL_STDOUT"}) unsetenv(name);
    }
  } env(gate, runs, out);

  h.load(cached_page + "?a");
  const Json a = stamp(h);
  ASSERT_TRUE(a.is_number());
  h.call(
      "__ZOVRIN__.core.invoke('run_applescript', {script: 'return 1'}).then("
      "  (value) => settled.push({ok: value}), (error) => settled.push({err: String(error)}));"
      "return 1;");
  ASSERT_TRUE(h.run_until([&] { return line_count(runs) == 1; }, 20)) << "the script tool did not start";

  h.load(cached_page + "?b");
  ASSERT_NE(stamp(h), a);
  ASSERT_TRUE(h.until_loaded([&] { webkit_web_view_go_back(h.view()); }));
  ASSERT_EQ(stamp(h), a) << "the first page was not restored from the back/forward cache";

  // The tool ends now, with its document shown again.
  int fd = -1;
  ASSERT_TRUE(h.run_until([&] { return (fd = open(gate.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }));
  ASSERT_EQ(write(fd, "go\n", 3), 3);
  close(fd);
  Json settled;
  ASSERT_TRUE(h.run_until(
      [&] {
        settled = h.call("return settled;").value;
        return settled.is_array() && !settled.empty();
      },
      20));
  // Anything more would have come with the first: both answers of a call
  // travel as one.
  EXPECT_EQ(h.call("return settled;").value, Json::array({{{"ok", "the script's answer"}}}));
  EXPECT_EQ(line_count(runs), 1);
  EXPECT_EQ(h.call("return {stamp: stamp, href: location.href};").value,
            (Json{{"stamp", a}, {"href", cached_page + "?a"}}));
}

// ---- A web process that dies ------------------------------------------------

// The web processes this process started that still run.
std::vector<pid_t> web_processes() {
  std::vector<pid_t> out;
  DIR* proc = opendir("/proc");
  if (!proc) return out;
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    // comm is in parentheses and may hold blanks; the state and the parent follow it.
    const std::string stat = file_text("/proc/" + std::to_string(pid) + "/stat");
    const auto open_paren = stat.find('('), close_paren = stat.rfind(')');
    if (open_paren == std::string::npos || close_paren == std::string::npos) continue;
    const std::string comm = stat.substr(open_paren + 1, close_paren - open_paren - 1);
    char state = 0;
    int parent = 0;
    if (std::sscanf(stat.c_str() + close_paren + 1, " %c %d", &state, &parent) != 2) continue;
    if (parent == getpid() && state != 'Z' && comm.starts_with("WebKitWebProces")) out.push_back(pid);
  }
  closedir(proc);
  return out;
}

// Kills the window's web process as the out-of-memory killer would.
void kill_web_process(Harness& h) {
  auto pids = web_processes();
  ASSERT_FALSE(pids.empty()) << "no web process found";
  bool ended = false;
  auto id = g_signal_connect(
      h.view(), "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer d) { *static_cast<bool*>(d) = true; }),
      &ended);
  for (pid_t pid : pids) kill(pid, SIGKILL);
  const bool noticed = h.run_until([&] { return ended; }, 20);
  g_signal_handler_disconnect(h.view(), id);
  ASSERT_TRUE(noticed) << "the window did not notice its web process's end";
}

// The window is back on its page, a new document of it, with the bridge.
void expect_page_back(Harness& h, const Json& before) {
  Json now;
  ASSERT_TRUE(h.run_until(
      [&] {
        now = stamp(h);
        return now.is_number();
      },
      30))
      << "the page did not come back";
  EXPECT_NE(now, before);
  EXPECT_EQ(h.call("return location.href;").value, web_page);
  auto r = h.call("return await __ZOVRIN_NATIVE__.getVersion();");
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, version);
}

// Standard error into a file while the test looks at it.
class CapturedStderr {
 public:
  explicit CapturedStderr(const std::string& path) : path_(path) {
    std::fflush(stderr);
    saved_ = dup(2);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~CapturedStderr() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
  }
  std::string text() const {
    std::fflush(stderr);
    return file_text(path_);
  }

 private:
  std::string path_;
  int saved_ = -1;
};

TEST_F(WindowMain, ReloadsItsPageWithTheBridgeAfterItsWebProcessDiedAndStopsWhenItKeepsDyingUntilShown) {
  Harness& h = *harness;
  h.load(web_page);
  Json before = stamp(h);
  ASSERT_TRUE(before.is_number());

  kill_web_process(h);
  expect_page_back(h, before);

  // Twice more within the minute: the second is the third end, and the
  // window stops trying and says so.
  before = stamp(h);
  kill_web_process(h);
  expect_page_back(h, before);
  before = stamp(h);
  CapturedStderr err(h.temp_dir() + "/stderr");
  int started = 0;
  auto id = g_signal_connect(h.view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                               if (e == WEBKIT_LOAD_STARTED) ++*static_cast<int*>(d);
                             }),
                             &started);
  kill_web_process(h);
  ASSERT_TRUE(h.run_until([&] { return err.text().find("3 times within a minute") != std::string::npos; }, 10))
      << err.text();
  // Given up in the very handler that would have reloaded: no web process
  // was started for the page, and no load.
  EXPECT_TRUE(web_processes().empty());
  EXPECT_EQ(started, 0);
  g_signal_handler_disconnect(h.view(), id);

  // Shown again (tray, shortcut, a later launch): once more.
  zovrin::show_main_window(h.app());
  expect_page_back(h, before);
}

}  // namespace
