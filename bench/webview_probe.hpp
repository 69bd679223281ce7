#pragma once
// What the two webview probes share: the page they load, the way they are
// told what to measure, and the measuring itself. Only GTK, WebKitGTK and
// the standard library, so the bare probe stays bare.
//
// Modes (first argument):
//   first-call          load the page, which calls once at once; end the
//                       process the moment the answer reaches the page
//   memory              as first-call, then let the process settle and
//                       print the UI process's memory
//   roundtrip N B [channel]
//                       load the page, then time B batches of N sequential
//                       awaited calls; print microseconds per call per batch.
//                       With `channel` the batch hands the call text straight
//                       to the program's channel (Zovrin's channel function,
//                       the bare program's message handler), the same text in
//                       both programs: Zovrin's cost without its page scripts.
//   pending N           load the page, then send N calls at once and time
//                       until every answer has reached the page; print
//                       the milliseconds.
#include <dirent.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace probe {

// One page for both programs: it uses the bridge where there is one and the
// message handler `bench` otherwise. The answer is shown in the title, which
// the native side watches.
inline constexpr std::string_view page = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>loading</title></head><body>
<script>
const call = window.__ZOVRIN_NATIVE__
  ? () => window.__ZOVRIN_NATIVE__.getVersion()
  : () => window.webkit.messageHandlers.bench.postMessage('get_version');
window.benchBatch = async (n) => {
  let last;
  const t0 = performance.now();
  for (let i = 0; i < n; i++) last = await call();
  return { ms: performance.now() - t0, last: last };
};
window.benchPending = async (n) => {
  const calls = [];
  const t0 = performance.now();
  for (let i = 0; i < n; i++) calls.push(call());
  const answers = await Promise.all(calls);
  return { ms: performance.now() - t0, last: answers.every((a) => a === answers[0]) ? answers[0] : 'mixed' };
};
if (location.search === '?first')
  call().then((v) => { document.title = 'answered:' + v; }, (e) => { document.title = 'failed:' + e; });
</script></body></html>
)html";

inline constexpr const char* page_path = "/bench.html";
inline constexpr const char* page_url = "app://localhost/bench.html";
inline constexpr const char* first_url = "app://localhost/bench.html?first";
inline constexpr int window_width = 1280, window_height = 860;

enum class Mode { first_call, memory, roundtrip, pending };

struct Options {
  Mode mode = Mode::first_call;
  int calls = 2000;
  int batches = 5;
  bool channel = false;
};

// How a page script hands one call text to a program's channel: a
// JavaScript function of the text that returns the answer's promise.
struct Channel {
  const char* post;
};

inline Options parse(int argc, char** argv) {
  Options o;
  std::string_view m = argc > 1 ? argv[1] : "";
  if (m == "first-call") {
    o.mode = Mode::first_call;
  } else if (m == "memory") {
    o.mode = Mode::memory;
  } else if (m == "roundtrip") {
    o.mode = Mode::roundtrip;
    if (argc > 2) o.calls = std::atoi(argv[2]);
    if (argc > 3) o.batches = std::atoi(argv[3]);
    o.channel = argc > 4 && std::string_view(argv[4]) == "channel";
  } else if (m == "pending") {
    o.mode = Mode::pending;
    if (argc > 2) o.calls = std::atoi(argv[2]);
  } else {
    std::fprintf(stderr, "usage: %s first-call | memory | roundtrip CALLS BATCHES [channel] | pending CALLS\n",
                 argv[0]);
    std::exit(2);
  }
  if (o.calls <= 0 || o.batches <= 0) std::exit(2);
  return o;
}

inline const char* start_url(const Options& o) {
  return o.mode == Mode::roundtrip || o.mode == Mode::pending ? page_url : first_url;
}

[[noreturn]] inline void finish(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  // No teardown: what is measured ends here.
  _exit(status);
}

// A field of /proc/<pid>/status in kB, or -1.
inline long status_kb(const std::string& pid, std::string_view field) {
  std::ifstream in("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
      return std::atol(line.c_str() + field.size() + 1);
  return -1;
}

// This process's children: the web and network processes.
inline std::vector<std::string> children() {
  const std::string self = std::to_string(getpid());
  std::vector<std::string> out;
  DIR* dir = opendir("/proc");
  if (!dir) return out;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/status");
    std::string line;
    bool child = false;
    while (std::getline(in, line))
      if (line.starts_with("PPid:")) {
        std::istringstream(line.substr(5)) >> line;
        child = line == self;
        break;
      }
    if (child) out.emplace_back(e->d_name);
  }
  closedir(dir);
  return out;
}

inline long children_rss_kb() {
  long total = 0;
  for (const auto& pid : children()) total += std::max(0L, status_kb(pid, "VmRSS"));
  return total;
}

// CPU time run so far by every thread of this process's children, in ns
// (schedstat: finer than the clock ticks of /proc/<pid>/stat).
inline double children_cpu_ns() {
  double total = 0;
  for (const auto& pid : children()) {
    DIR* dir = opendir(("/proc/" + pid + "/task").c_str());
    if (!dir) continue;
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      std::ifstream in("/proc/" + pid + "/task/" + e->d_name + "/schedstat");
      double ns = 0;
      if (in >> ns) total += ns;
    }
    closedir(dir);
  }
  return total;
}

inline double own_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

class Runner {
 public:
  Runner(WebKitWebView* view, Options options, Channel channel) : view_(view), options_(options), channel_(channel) {
    g_signal_connect(view, "notify::title", G_CALLBACK(on_title), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_failed), this);
  }

 private:
  static void on_title(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* self = static_cast<Runner*>(data);
    const char* title = webkit_web_view_get_title(view);
    std::string_view t = title ? title : "";
    if (self->options_.mode == Mode::roundtrip || self->options_.mode == Mode::pending) return;
    if (t.starts_with("failed:")) {
      std::fprintf(stderr, "call failed: %s\n", title);
      finish(1);
    }
    if (!t.starts_with("answered:")) return;
    if (self->options_.mode == Mode::first_call) finish(0);
    // Memory: give the page and toolkit a moment to settle first.
    g_timeout_add(1000, &Runner::report_memory, self);
  }

  static gboolean report_memory(gpointer) {
    const std::string self = std::to_string(getpid());
    std::printf("rss_kb %ld\nhwm_kb %ld\nchildren_rss_kb %ld\n", status_kb(self, "VmRSS"), status_kb(self, "VmHWM"),
                children_rss_kb());
    finish(0);
  }

  static gboolean on_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer) {
    std::fprintf(stderr, "load failed: %s: %s\n", uri, error ? error->message : "");
    finish(1);
  }

  static void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Runner*>(data);
    if (event != WEBKIT_LOAD_FINISHED || self->started_) return;
    if (self->options_.mode == Mode::pending) {
      self->started_ = true;
      const std::string body = "return await window.benchPending(" + std::to_string(self->options_.calls) + ");";
      webkit_web_view_call_async_javascript_function(self->view_, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                     &Runner::on_batch, self);
      return;
    }
    if (self->options_.mode != Mode::roundtrip) return;
    self->started_ = true;
    // One short batch first, so the page's code and the channel are warm.
    self->run_batch(200);
  }

  void run_batch(int calls) {
    std::string n = std::to_string(calls);
    std::string body = "return await window.benchBatch(" + n + ");";
    if (options_.channel)
      body = std::string("const post = ") + channel_.post +
             ";\nlet last; const t0 = performance.now();\nfor (let i = 0; i < " + n +
             "; i++) last = await post('{\"id\":' + i + ',\"cmd\":\"get_version\",\"payload\":null}');\n"
             "return {ms: performance.now() - t0, last: last};";
    cpu0_ = own_cpu_ns();
    kids0_ = children_cpu_ns();
    t0_ = std::chrono::steady_clock::now();
    webkit_web_view_call_async_javascript_function(view_, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   &Runner::on_batch, this);
  }

  static void on_batch(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Runner*>(data);
    const auto t1 = std::chrono::steady_clock::now();
    const double cpu = own_cpu_ns() - self->cpu0_, kids = children_cpu_ns() - self->kids0_;
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) {
      std::fprintf(stderr, "batch failed: %s\n", error ? error->message : "");
      finish(1);
    }
    JSCValue* last = jsc_value_object_get_property(value, "last");
    JSCValue* ms = jsc_value_object_get_property(value, "ms");
    char* answer = jsc_value_to_string(last);
    if (std::strcmp(answer, "1.2.23") != 0) {
      std::fprintf(stderr, "unexpected answer: %s\n", answer);
      finish(1);
    }
    const double page_ms = jsc_value_to_double(ms);
    g_free(answer);
    g_object_unref(last);
    g_object_unref(ms);
    g_object_unref(value);
    if (self->options_.mode == Mode::pending) {
      std::printf("pending_calls %d pending_ms %.3f\n", self->options_.calls, page_ms);
      finish(0);
    }
    if (self->done_ >= 0) {
      const double native_us = std::chrono::duration<double, std::micro>(t1 - self->t0_).count();
      const double n = self->options_.calls;
      std::printf(
          "batch %d calls %d native_us_per_call %.3f page_us_per_call %.3f ui_cpu_us_per_call %.3f "
          "children_cpu_us_per_call %.3f\n",
          self->done_, self->options_.calls, native_us / n, page_ms * 1000 / n, cpu / 1000 / n, kids / 1000 / n);
    }
    if (++self->done_ == self->options_.batches) finish(0);
    self->run_batch(self->options_.calls);
  }

  WebKitWebView* view_;
  Options options_;
  Channel channel_;
  bool started_ = false;
  int done_ = -1;  // -1 while the warm-up batch runs
  std::chrono::steady_clock::time_point t0_;
  double cpu0_ = 0, kids0_ = 0;
};

}  // namespace probe
