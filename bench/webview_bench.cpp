// Runs Zovrin's webview probe and the bare WebKitGTK probe in turn, so that
// a change of machine load hits both alike, and prints the comparison.
// Needs a display and a session bus (bench/run_webview_bench.sh gives both).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// One probe run: wall time from spawn to exit, exit status (128 + signal number when it was
// killed) and its whole standard output.
struct Run {
  double seconds = 0;
  int status = -1;
  std::string out;
};

std::string read_all(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Lists this process's direct children by reading the PPid line of each numeric /proc entry,
// comparing it as text with our own pid.
std::vector<pid_t> child_pids() {
  std::vector<pid_t> out;
  const std::string self = std::to_string(getpid());
  DIR* dir = opendir("/proc");
  if (!dir) return out;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.starts_with("PPid:")) {
        std::string ppid;
        std::istringstream(line.substr(5)) >> ppid;
        if (ppid == self) out.push_back(std::atoi(e->d_name));
        break;
      }
  }
  closedir(dir);
  return out;
}

// The probes' web and network processes outlive them for a moment; they
// come to us (we are their subreaper) and are reaped before the next run so
// that no run shares the machine with the last one's leftovers.
void reap_leftovers() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    pid_t pid = waitpid(-1, nullptr, WNOHANG);
    if (pid < 0) return;  // no children left
    if (pid == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        for (pid_t child : child_pids()) kill(child, SIGKILL);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

// All runs share one temporary file for standard output, truncated on each open. It is made once
// and never removed.
Run spawn(const std::vector<std::string>& args) {
  static const std::string out_path = [] {
    char tmpl[] = "/tmp/zovrin-webview-bench-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) std::abort();
    close(fd);
    return std::string(tmpl);
  }();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Run run;
  pid_t pid = -1;
  const auto t0 = std::chrono::steady_clock::now();
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::perror("posix_spawn");
    // A failed spawn ends the whole benchmark, since the comparison needs every run.
    std::exit(1);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  posix_spawn_file_actions_destroy(&actions);
  // A probe killed by SIGKILL (9) reports 137. Any nonzero status also exits the benchmark, after
  // leftovers are reaped.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = read_all(out_path);
  reap_leftovers();
  if (run.status != 0) {
    std::fprintf(stderr, "%s %s exited with %d\n", args[0].c_str(), args[1].c_str(), run.status);
    std::exit(1);
  }
  return run;
}

// For an even count this averages the two middle values: {1, 2, 3, 4} gives 2.5.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
// Nearest-rank quantile. With q = 0.9 over 30 values, 0.9 × 29 + 0.5 = 26.6 truncates to index 26.
double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

// Values of `key` in a probe's output ("key value" pairs, any order).
std::vector<double> values(const std::string& out, const std::string& key) {
  std::vector<double> found;
  std::istringstream in(out);
  std::string word;
  while (in >> word)
    if (word == key) {
      double v;
      if (in >> v) found.push_back(v);
    }
  return found;
}

std::string loadavg() {
  std::string s = read_all("/proc/loadavg");
  // Cuts at the third space, keeping the 1, 5 and 15 minute averages: "0.50 0.40 0.30 1/200 1234"
  // gives "0.50 0.40 0.30".
  return s.substr(0, s.find(' ', s.find(' ', s.find(' ') + 1) + 1));
}

// Takes the first "name value" pair. The i + 1 < argc bound means a trailing name with no value
// falls back to the default.
int arg(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
  return fallback;
}

// One report row. The target is "(info)" for unjudged rows, and met is then always true so that
// those rows never fail the run.
struct Row {
  std::string what;
  double ours, bare;
  std::string compare, target;
  bool met;
};

}  // namespace

int main(int argc, char** argv) {
  const int calls = arg(argc, argv, "--calls", 2000);
  const int batches = arg(argc, argv, "--batches", 5);
  const int rounds = arg(argc, argv, "--rounds", 4);
  const int starts = arg(argc, argv, "--starts", 30);
  const int memory_runs = arg(argc, argv, "--memory", 5);
  const int pending_runs = arg(argc, argv, "--pending", 3);
  // Makes this process a subreaper, so probe descendants that lose their parent are handed to us
  // for reap_leftovers.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  const std::string ours = ZOVRIN_PROBE, bare = BARE_PROBE;
  const std::string load_before = loadavg();
  std::vector<Row> rows;

  // Start-up: one unmeasured run each to warm the file cache.
  spawn({ours, "first-call"});
  spawn({bare, "first-call"});
  std::vector<double> start_ours, start_bare;
  // Runs alternate between the two programs, so a change of load falls on both alike.
  for (int i = 0; i < starts; ++i) {
    start_ours.push_back(spawn({ours, "first-call"}).seconds * 1000);
    start_bare.push_back(spawn({bare, "first-call"}).seconds * 1000);
  }
  std::fprintf(stderr, "start-up: %d runs each\n", starts);

  // Round trip: each round runs both programs once, `batches` batches each.
  // The same with the page handing its call text straight to each program's
  // channel, to split the page scripts' share from the rest.
  std::map<std::string, std::vector<double>> rt;  // "<program> <variant> <key>" -> per-batch figures
  const char* keys[] = {"native_us_per_call", "page_us_per_call", "ui_cpu_us_per_call", "children_cpu_us_per_call"};
  for (int i = 0; i < rounds; ++i) {
    const std::string c = std::to_string(calls), b = std::to_string(batches);
    // Each round runs ours, then bare, first with the page variant and then with the channel
    // variant.
    for (const char* variant : {"page", "channel"})
      for (const auto& [name, exe] : {std::pair{"ours", ours}, std::pair{"bare", bare}}) {
        std::vector<std::string> args{exe, "roundtrip", c, b};
        if (std::string_view(variant) == "channel") args.push_back("channel");
        Run run = spawn(args);
        for (const char* key : keys)
          for (double v : values(run.out, key)) rt[std::string(name) + " " + variant + " " + key].push_back(v);
      }
  }
  // Counts one figure per batch: with 4 rounds of 5 batches, each printing one native figure, this
  // holds 20 values.
  const auto& rt_ours = rt["ours page native_us_per_call"];
  std::fprintf(stderr, "round trip: %zu batches of %d calls each\n", rt_ours.size(), calls);

  std::vector<double> rss_ours, rss_bare, hwm_ours, hwm_bare, kids_ours, kids_bare;
  for (int i = 0; i < memory_runs; ++i) {
    Run o = spawn({ours, "memory"});
    Run r = spawn({bare, "memory"});
    // at(0) throws if the probe printed no such key. Dividing by 1024 turns KiB into MiB.
    rss_ours.push_back(values(o.out, "rss_kb").at(0) / 1024);
    rss_bare.push_back(values(r.out, "rss_kb").at(0) / 1024);
    hwm_ours.push_back(values(o.out, "hwm_kb").at(0) / 1024);
    hwm_bare.push_back(values(r.out, "hwm_kb").at(0) / 1024);
    kids_ours.push_back(values(o.out, "children_rss_kb").at(0) / 1024);
    kids_bare.push_back(values(r.out, "children_rss_kb").at(0) / 1024);
  }
  std::fprintf(stderr, "memory: %d runs each\n", memory_runs);

  // Many calls on their way at once: each costs the same however many
  // others wait, so ten times the calls take about ten times as long.
  const int few = 10000, many = 100000;
  std::map<std::string, std::vector<double>> pending;  // "<program> <calls>" -> ms
  for (int i = 0; i < pending_runs; ++i)
    for (const int n : {few, many})
      for (const auto& [name, exe] : {std::pair{"ours", ours}, std::pair{"bare", bare}})
        pending[std::string(name) + " " + std::to_string(n)].push_back(
            values(spawn({exe, "pending", std::to_string(n)}).out, "pending_ms").at(0));
  std::fprintf(stderr, "calls on their way: %d runs each of %d and %d calls\n", pending_runs, few, many);

  // With medians of 130 and 100 and a limit of 1.25, the ratio 1.30x is not met. The "(info)"
  // format ignores the limit argument.
  auto ratio_row = [&](std::string what, const std::vector<double>& o, const std::vector<double>& b, double limit,
                       bool judged) {
    const double mo = median(o), mb = median(b);
    char cmp[32], target[32];
    std::snprintf(cmp, sizeof cmp, "%.2fx", mo / mb);
    std::snprintf(target, sizeof target, judged ? "<= %.2fx" : "(info)", limit);
    rows.push_back({std::move(what), mo, mb, cmp, target, !judged || mo / mb <= limit});
  };
  // With medians of 95 MB and 85 MB this prints "+10.0 MB", which meets a 15 MB limit.
  auto diff_row = [&](std::string what, const std::vector<double>& o, const std::vector<double>& b, double limit,
                      bool judged) {
    const double mo = median(o), mb = median(b);
    char cmp[32], target[32];
    std::snprintf(cmp, sizeof cmp, "%+.1f MB", mo - mb);
    std::snprintf(target, sizeof target, judged ? "<= +%.0f MB" : "(info)", limit);
    rows.push_back({std::move(what), mo, mb, cmp, target, !judged || mo - mb <= limit});
  };
  auto rt_row = [&](std::string what, const std::string& variant, const std::string& key, bool judged) {
    // Every round-trip row compares the same key and variant of both programs against 1.25x.
    ratio_row(std::move(what), rt["ours " + variant + " " + key], rt["bare " + variant + " " + key], 1.25, judged);
  };
  rt_row("round trip, us per call (native clock)", "page", "native_us_per_call", true);
  rt_row("  page clock", "page", "page_us_per_call", false);
  rt_row("  UI process CPU, us per call", "page", "ui_cpu_us_per_call", false);
  rt_row("  web/network processes CPU, us per call", "page", "children_cpu_us_per_call", false);
  rt_row("call text straight to the channel, us/call", "channel", "native_us_per_call", false);
  rt_row("  UI process CPU, us per call", "channel", "ui_cpu_us_per_call", false);
  rt_row("  web/network processes CPU, us per call", "channel", "children_cpu_us_per_call", false);
  ratio_row("start to first answer, ms", start_ours, start_bare, 1.2, true);
  // The p90 row passes one quantile per program, so its median is that value itself.
  ratio_row("start to first answer, ms, p90", {quantile(start_ours, 0.9)}, {quantile(start_bare, 0.9)}, 1.2, false);
  diff_row("UI process VmRSS after one call, MB", rss_ours, rss_bare, 15, true);
  diff_row("UI process VmHWM (peak), MB", hwm_ours, hwm_bare, 15, false);
  diff_row("child processes VmRSS, MB", kids_ours, kids_bare, 0, false);
  // These two rows are not judged, so their limit of 0 is never checked.
  ratio_row("10,000 calls on their way at once, ms", pending["ours 10000"], pending["bare 10000"], 0, false);
  ratio_row("100,000 calls on their way at once, ms", pending["ours 100000"], pending["bare 100000"], 0, false);
  {
    // Linear: ten times the calls, about ten times the time.
    const double limit = 15;
    // Each program's 100,000-call median is divided by its own 10,000-call median. Only ours is
    // held to the limit of 15; the bare ratio appears only in the comparison column.
    const double o = median(pending["ours 100000"]) / median(pending["ours 10000"]);
    const double b = median(pending["bare 100000"]) / median(pending["bare 10000"]);
    char cmp[32], target[32];
    std::snprintf(cmp, sizeof cmp, "%.2fx", o / b);
    std::snprintf(target, sizeof target, "<= %.0f", limit);
    rows.push_back({"  100,000 vs 10,000 at once, time ratio", o, b, cmp, target, o <= limit});
  }

  std::printf("\nmedians; %d start-ups, %zu round-trip batches of %d calls, %d memory runs per program\n", starts,
              rt_ours.size(), calls, memory_runs);
  std::printf("load average (1/5/15 min) before: %s, after: %s; %u CPUs\n\n", load_before.c_str(), loadavg().c_str(),
              std::thread::hardware_concurrency());
  std::printf("%-44s %10s %10s %10s %11s %4s\n", "measure", "zovrin", "bare", "zovrin/bare", "target", "met");
  bool all = true;
  for (const auto& r : rows) {
    std::printf("%-44s %10.2f %10.2f %10s %11s %4s\n", r.what.c_str(), r.ours, r.bare, r.compare.c_str(),
                r.target.c_str(),
                r.target == "(info)" ? ""
                : r.met              ? "yes"
                                     : "NO");
    all = all && r.met;
  }
  // Exits with 3 if any judged row missed its target; a failed probe run has already exited with
  // 1.
  return all ? 0 : 3;
}
