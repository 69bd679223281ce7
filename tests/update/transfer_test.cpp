// The updater's HTTPS requests against a local server that drips, stalls,
// lies about lengths or never answers: the limits that end them, the run
// time left free while they wait, and the order of a download's callbacks.
#include "shell/update/transfer.hpp"

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "release_server.hpp"
#include "shell/runtime.hpp"
#include "shell/updater.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::Result;
using shell::update::Bounds;
using ::testing::HasSubstr;

// Awaits the task and keeps its result in out, because co_spawn's completion handler only receives
// an exception.
template <class T>
shell::Task<void> store(shell::Task<T> task, std::optional<T>& out) {
  auto value = co_await std::move(task);
  out.emplace(std::move(value));
}

// Runs `task` to its end on an io_context of this thread.
template <class T>
T run_here(shell::Task<T> task) {
  // A private io_context on the calling thread: run() returns once the task and everything it
  // queued on this context are done. The handler rethrows any exception, so io.run() passes it on
  // to the caller.
  asio::io_context io;
  std::optional<T> out;
  asio::co_spawn(io, store(std::move(task), out), [](std::exception_ptr error) {
    if (error) std::rethrow_exception(error);
  });
  io.run();
  return std::move(*out);
}

// Checks done first, then every 20 ms, and returns false once limit has passed without done()
// becoming true.
bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  // Repeats the letters 'a' to 'w' every 23 bytes; for example, index 25 holds 'c'.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + i % 23);
  return out;
}

class Transfers : public updfix::ReleaseServerTest {
 protected:
  static void SetUpTestSuite() {
    ReleaseServerTest::SetUpTestSuite();
    updfix::write_file(*root_ + "/www/small.bin", pattern(5000));
    updfix::write_file(*root_ + "/www/drip.bin", pattern(2000));
  }
  // Uses the test PKI's CA file, so HTTPS requests to the local server can verify its certificate.
  static shell::update::Transport transport() { return {pki_->ca_file()}; }
  // Counts the server's logged requests whose path matches exactly, such as
  // "/silent/stalled.json".
  static std::size_t requests_for(const std::string& path) {
    auto all = server_->requests();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), path));
  }
};

// What one request saw.
struct Seen {
  // Guards every field, because the sink runs on the transfer thread while the result is written
  // after resumption.
  std::mutex mutex;
  std::uint64_t received = 0;
  // Each distinct total passed with a chunk; one element means that every chunk carried the same
  // total.
  std::set<std::optional<std::uint64_t>> totals;
  std::set<std::thread::id> sink_threads;
  std::thread::id resumed_on;
  std::optional<Result<void>> result;
};

// The sink returns accept for every chunk; false asks the transfer to stop, which the cases expect
// to end with "was stopped".
shell::Task<void> fetch_into(std::string url, Bounds bounds, shell::update::Transport transport, bool accept,
                             Seen& seen) {
  shell::update::ChunkSink sink = [&seen, accept](std::string_view chunk, std::optional<std::uint64_t> total) {
    std::lock_guard lock(seen.mutex);
    seen.received += chunk.size();
    seen.totals.insert(total);
    seen.sink_threads.insert(std::this_thread::get_id());
    return accept;
  };
  auto transfer = shell::update::get(std::move(url), std::move(transport), bounds, std::move(sink));
  auto result = co_await std::move(transfer);
  std::lock_guard lock(seen.mutex);
  // Records where the await resumed, so the test can check that resumption comes back to the
  // awaiting thread and not the transfer thread.
  seen.resumed_on = std::this_thread::get_id();
  seen.result.emplace(std::move(result));
}

TEST_F(Transfers, EndWithinTheirBoundsAndNameTheAddress) {
  const std::string port = std::to_string(server_->port());
  const std::string plain = server_->url("plain", "small.bin");
  Bounds stalls_soon;
  stalls_soon.low_speed_seconds = 1;
  Bounds two_seconds;
  two_seconds.seconds = 2;
  Bounds capped;
  capped.max_bytes = 3000;
  // An archive's time: 1 s plus its length at 1000 bytes/s.
  Bounds scaled{60, 1, 1000, 1 << 20};
  Bounds scaled_small_cap{60, 1, 1000, 4000};
  struct Case {
    const char* name;
    std::string url;
    Bounds bounds;
    std::string error;  // empty: succeeds
    // For a success, the exact number of body bytes; for a failure, an upper bound on them.
    std::uint64_t most_received;
    bool accept = true;
  };
  // The "cut" case may deliver at most 2500 of small.bin's 5000 bytes. The "declared over the cap"
  // case announces 1000000000 bytes, above the default cap of 1048576 bytes.
  const std::vector<Case> cases = {
      {"plain", plain, {}, "", 5000},
      {"https redirect", server_->url("redirect", "small.bin", "to=" + plain), {}, "", 5000},
      {"status", server_->url("plain", "missing.bin"), {}, "with status 404", 0},
      {"http redirect",
       server_->url("redirect", "small.bin", "to=http://127.0.0.1:" + port + "/plain/small.bin"),
       {},
       "was redirected to an address that is not HTTPS: http://127.0.0.1:" + port + "/plain/small.bin",
       0},
      {"http",
       "http://127.0.0.1:" + port + "/plain/small.bin",
       {},
       "refusing to fetch an address that is not HTTPS",
       0},
      {"declared over the cap",
       server_->url("lie", "small.bin", "length=1000000000"),
       {},
       "is too large: it announces 1000000000 bytes, at most 1048576 are allowed",
       0},
      {"body over the cap", server_->url("nolength", "small.bin"), capped, "is too large: more than 3000 bytes", 3000},
      {"refused by the sink", plain, {}, "was stopped", 5000, false},
      {"cut", server_->url("cut", "small.bin"), {}, "failed: ", 2500},
      {"stalled", server_->url("hang", "small.bin"), stalls_soon, "got less than 1 byte/s for 1 second", 0},
      {"dripping", server_->url("drip", "small.bin", "rate=2"), two_seconds, "took longer than 2 seconds", 5000},
      {"dripping, timed by its length", server_->url("drip", "drip.bin", "rate=100"), scaled,
       "took longer than 3 seconds", 2000},
      {"dripping, timed by the cap", server_->url("drip", "drip.bin", "rate=100&length=no"), scaled_small_cap,
       "took longer than 5 seconds", 2000},
  };
  // All at once, awaited on this thread.
  std::vector<std::unique_ptr<Seen>> seen;
  // Every case is spawned on one io_context and runs at the same time; io.run() returns when all
  // of them have ended.
  asio::io_context io;
  for (const auto& c : cases) {
    seen.push_back(std::make_unique<Seen>());
    asio::co_spawn(io, fetch_into(c.url, c.bounds, transport(), c.accept, *seen.back()), asio::detached);
  }
  io.run();

  std::set<std::thread::id> sink_threads;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    Seen& s = *seen[i];
    ASSERT_TRUE(s.result) << c.name;
    // Every coroutine must resume on this thread, the only one that runs io.
    EXPECT_EQ(s.resumed_on, std::this_thread::get_id()) << c.name;
    sink_threads.insert(s.sink_threads.begin(), s.sink_threads.end());
    if (c.error.empty()) {
      EXPECT_TRUE(*s.result) << c.name << ": " << s.result->error();
      EXPECT_EQ(s.received, c.most_received) << c.name;
      // Every chunk carries the declared length.
      EXPECT_EQ(s.totals, (std::set<std::optional<std::uint64_t>>{c.most_received})) << c.name;
      continue;
    }
    ASSERT_FALSE(*s.result) << c.name;
    EXPECT_THAT(s.result->error(), HasSubstr(c.error)) << c.name;
    EXPECT_THAT(s.result->error(), HasSubstr(c.url)) << c.name;
    EXPECT_LE(s.received, c.most_received) << c.name;
    // A zero bound means the failure comes before any body arrives, so the sink must never have
    // run.
    if (c.most_received == 0) {
      EXPECT_TRUE(s.totals.empty()) << c.name << ": the sink ran";
    }
  }
  // One transfer thread, not the awaiting one.
  EXPECT_EQ(sink_threads.size(), 1u);
  // The sinks ran on a single thread, and that thread must differ from the one that awaited.
  EXPECT_FALSE(sink_threads.contains(std::this_thread::get_id()));
}

// Starts `task` on the run time; `ended` counts it when it is over.
template <class T>
std::future<T> start_on_runtime(shell::Task<T> task, std::shared_ptr<std::atomic<std::size_t>> ended) {
  // The promise is shared with the spawned coroutine, so it outlives this call. The count is
  // raised before set_value, so a ready future means that the task has already been counted.
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  shell::spawn([](shell::Task<T> t, std::shared_ptr<std::promise<T>> p,
                  std::shared_ptr<std::atomic<std::size_t>> count) -> shell::Task<void> {
    auto r = co_await std::move(t);
    count->fetch_add(1);
    p->set_value(std::move(r));
  }(std::move(task), promise, std::move(ended)));
  return future;
}

// The install folder of one test: the old build and a data file.
std::string old_install(const std::string& root, const std::string& name) {
  // The marker contents are checked after failed downloads to show that nothing was replaced.
  std::string dir = root + "/install-" + name;
  fs::create_directories(dir);
  updfix::write_file(dir + "/zovrin", "old build");
  updfix::write_file(dir + "/data", "old data");
  return dir;
}

// A release manifest named NAME in the server's folder.
void write_manifest(const std::string& root, const std::string& name, const std::string& url,
                    const std::string& signature) {
  // Offers 1.2.24 for linux-x86_64, which is newer than the updaters' 1.2.23, so a check that
  // reads it finds an update.
  nlohmann::json m = {{"version", "1.2.24"},
                      {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}};
  updfix::write_file(root + "/www/" + name, m.dump());
}

class UpdaterTransfers : public Transfers {
 protected:
  // The HTTPS updater of version 1.2.23 with these settings.
  static std::shared_ptr<shell::Updater> updater(const std::vector<std::string>& endpoints,
                                                 const nlohmann::json& limits,
                                                 const std::string& install = "/nowhere") {
    // Builds an HTTPS updater from its settings: endpoints, the test public key, the test CA and
    // the limits, plus version 1.2.23 and the install folder with the program name zovrin. A bad
    // configuration throws, so the calling test fails at once.
    auto made = shell::make_https_updater({{"updater",
                                            {{"endpoints", endpoints},
                                             {"pubkey", pki_->pubkey()},
                                             {"transport", {{"ca_file", pki_->ca_file()}}},
                                             {"limits", limits}}}},
                                          shell::SemVer(1, 2, 23), shell::InstallTarget{install, "zovrin"});
    if (!made) throw std::runtime_error(made.error());
    return *made;
  }
};

TEST_F(UpdaterTransfers, StalledRequestsLeaveTheRunTimeFree) {
  // More stalled requests than the run time has workers.
  const std::size_t stalled = 2 * std::max(4u, std::thread::hardware_concurrency());
  const std::string manifest_url = server_->url("silent", "stalled.json");
  const std::string archive_url = server_->url("silent", "stalled.tar.gz");
  const nlohmann::json limits = {{"low_speed_seconds", 10}};
  const std::string install = old_install(*root_, "stalled");
  // The download's update, found by a check that is answered.
  write_manifest(*root_, "stalled-release.json", archive_url, "c2ln");
  // This check runs on its own io_context against a served manifest, so the download below comes
  // from a real update.
  auto found = run_here(updater({server_->url("plain", "stalled-release.json")}, limits, install)->check());
  ASSERT_TRUE(found && *found) << (found ? "no update" : found.error());

  auto ended = std::make_shared<std::atomic<std::size_t>>(0);
  auto checking = updater({manifest_url}, limits);
  std::vector<std::future<Result<std::optional<shell::Update>>>> checks;
  // stalled - 1 checks plus the one download give stalled requests that wait on the silent server
  // together.
  for (std::size_t i = 0; i + 1 < stalled; ++i) checks.push_back(start_on_runtime(checking->check(), ended));
  auto download = start_on_runtime((*found)->updater->download_and_install(
                                       **found, [](std::uint64_t, std::optional<std::uint64_t>) {}, [] {}),
                                   ended);
  // Every one of them is at the server, waiting for an answer.
  ASSERT_TRUE(wait_until(
      [&] {
        // Both counts come from the server's request log, so this waits until every request has
        // actually arrived.
        return requests_for("/silent/stalled.json") == stalled - 1 && requests_for("/silent/stalled.tar.gz") == 1;
      },
      30s))
      << requests_for("/silent/stalled.json") << " checks and " << requests_for("/silent/stalled.tar.gz")
      << " downloads reached the server";

  // A task spawned now runs while they still wait.
  std::promise<std::size_t> ran;
  shell::spawn([](std::promise<std::size_t>& p, const std::atomic<std::size_t>& count) -> shell::Task<void> {
    // Reports how many requests had ended when it ran; 0 shows that it ran while all of them still
    // waited.
    p.set_value(count.load());
    co_return;
  }(ran, *ended));
  auto ended_when_it_ran = ran.get_future();
  ASSERT_EQ(ended_when_it_ran.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(ended_when_it_ran.get(), 0u);

  // Then each ends at the low-speed limit.
  for (auto& check : checks) {
    // Each request ends through its 10 s low-speed limit; the 60 s wait only keeps a stuck request
    // from hanging the test.
    ASSERT_EQ(check.wait_for(60s), std::future_status::ready);
    auto r = check.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the release manifest could not be fetched: the request for " + manifest_url +
                             " got less than 1 byte/s for 10 seconds");
  }
  ASSERT_EQ(download.wait_for(60s), std::future_status::ready);
  auto r = download.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the request for " + archive_url + " got less than 1 byte/s for 10 seconds");
}

TEST_F(UpdaterTransfers, ManifestRequestsAreBounded) {
  // The check never fetches this archive address; only the manifest request is bounded here.
  write_manifest(*root_, "latest.json", "https://127.0.0.1/zovrin.tar.gz", "c2ln");
  struct Case {
    const char* name;
    std::vector<std::string> endpoints;
    nlohmann::json limits;
    std::string error;  // empty: finds 1.2.24
  };
  const std::string dripping = server_->url("drip", "latest.json", "rate=2");
  // One byte more than the 1048576-byte cap on manifests.
  const std::string oversized = server_->url("lie", "latest.json", "length=1048577");
  const std::vector<Case> cases = {
      {"dripping",
       {dripping},
       {{"manifest_seconds", 2}},
       "the release manifest could not be fetched: the request for " + dripping + " took longer than 2 seconds"},
      {"over 1 MiB",
       {oversized},
       nlohmann::json::object(),
       "the release manifest could not be fetched: the answer from " + oversized +
           " is too large: it announces 1048577 bytes, at most 1048576 are allowed"},
      // A stalled endpoint gives way to the next.
      {"stalled, then a good one",
       {server_->url("hang", "latest.json"), server_->url("plain", "latest.json")},
       {{"low_speed_seconds", 1}},
       ""},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh updater, and its check runs to completion on this thread.
    auto found = run_here(updater(c.endpoints, c.limits)->check());
    if (c.error.empty()) {
      ASSERT_TRUE(found) << c.name << ": " << found.error();
      ASSERT_TRUE(*found) << c.name;
      EXPECT_EQ((*found)->version, "1.2.24") << c.name;
    } else {
      ASSERT_FALSE(found) << c.name;
      EXPECT_EQ(found.error(), c.error) << c.name;
    }
  }
}

TEST_F(UpdaterTransfers, DownloadsAreBoundedAndCallBackInOrder) {
  const std::string file = "zovrin-1.2.24.tar.gz";
  std::string src = *root_ + "/src";
  fs::create_directories(src);
  // Bytes that do not compress: an archive of many chunks.
  std::mt19937_64 random(7);
  std::string build(4 << 20, '\0');
  for (auto& b : build) b = static_cast<char>(random());
  updfix::write_file(src + "/zovrin", build);
  // The build is marked executable before it is packed into the archive.
  fs::permissions(src + "/zovrin", fs::perms::owner_exec, fs::perm_options::add);
  updfix::write_file(src + "/data", "new data");
  updfix::make_archive(*root_ + "/www/" + file, src);
  const auto size = fs::file_size(*root_ + "/www/" + file);
  const std::string signature =
      updfix::sign(pki_->seckey(), *root_ + "/www/" + file, updfix::release_comment(file, "1.2.24"));
  struct Case {
    const char* name;
    std::string url;
    nlohmann::json limits;
    std::string error;      // empty: installs
    bool chunks;            // whether chunks may arrive
    // Zero means no file-size limit is set for the case.
    rlim_t file_limit = 0;  // not 0: a full disk, where files stop at this size
  };
  // "dripping" serves size / 20 bytes/s, so the whole file would take about 20 s, while its limit
  // is 1 s plus size / size = 1 s, 2 s in all.
  const std::vector<Case> cases = {
      {"status", server_->url("plain", "zovrin-missing.tar.gz"), nlohmann::json::object(), "with status 404", false},
      {"declared over the cap",
       server_->url("lie", file, "length=" + std::to_string(size)),
       {{"max_archive_bytes", size - 1}},
       "it announces " + std::to_string(size) + " bytes",
       false},
      {"body over the cap",
       server_->url("nolength", file),
       {{"max_archive_bytes", size - 1}},
       "is too large: more than " + std::to_string(size - 1) + " bytes",
       true},
      {"cut", server_->url("cut", file), nlohmann::json::object(), "failed: ", true},
      // 1 s, plus 1 s for its length at `size` bytes/s.
      {"dripping",
       server_->url("drip", file, "rate=" + std::to_string(std::max<std::uintmax_t>(size / 20, 1))),
       {{"archive_floor_seconds", 1}, {"archive_min_rate", size}},
       "took longer than 2 seconds",
       true},
      {"disk full", server_->url("plain", file), nlohmann::json::object(), "cannot write the update archive", true,
       static_cast<rlim_t>(size / 2)},
      {"whole", server_->url("plain", file), nlohmann::json::object(), "", true},
  };
  for (const auto& c : cases) {
    // The index in cases gives each case its own install folder and manifest, such as
    // "download-0".
    const std::string name = "download-" + std::to_string(&c - cases.data());
    const std::string install = old_install(*root_, name);
    write_manifest(*root_, name + ".json", c.url, signature);
    auto found = run_here(updater({server_->url("plain", name + ".json")}, c.limits, install)->check());
    ASSERT_TRUE(found && *found) << c.name << ": " << (found ? "no update" : found.error());
    const shell::Update& update = **found;

    std::mutex mutex;
    std::vector<std::string> calls;
    std::uint64_t received = 0;
    std::set<std::optional<std::uint64_t>> totals;
    // enter() finds a callback that starts while another is still inside: exchange returns true
    // only if the flag was already set.
    std::atomic<bool> inside{false};
    bool overlapped = false;
    auto enter = [&] {
      if (inside.exchange(true)) overlapped = true;
    };
    rlimit unlimited{};
    // The current file-size limit is saved and restored after each case.
    getrlimit(RLIMIT_FSIZE, &unlimited);
    if (c.file_limit != 0) {
      // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
      // process.
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit full = unlimited;
      full.rlim_cur = c.file_limit;
      setrlimit(RLIMIT_FSIZE, &full);
    }
    auto result = run_here(update.updater->download_and_install(
        update,
        [&](std::uint64_t n, std::optional<std::uint64_t> total) {
          enter();
          {
            std::lock_guard lock(mutex);
            calls.push_back("chunk");
            received += n;
            totals.insert(total);
          }
          inside = false;
        },
        [&] {
          enter();
          {
            std::lock_guard lock(mutex);
            calls.push_back("finish");
          }
          inside = false;
        }));
    setrlimit(RLIMIT_FSIZE, &unlimited);

    EXPECT_FALSE(overlapped) << c.name;
    if (c.error.empty()) {
      ASSERT_TRUE(result) << c.name << ": " << result.error();
      // A full install gives at least one chunk and exactly one finish, and the finish comes last.
      ASSERT_GE(calls.size(), 2u) << c.name;
      EXPECT_EQ(std::count(calls.begin(), calls.end(), "finish"), 1) << c.name;
      EXPECT_EQ(calls.back(), "finish") << c.name;
      EXPECT_EQ(received, size) << c.name;
      // Every chunk carries the declared length.
      EXPECT_EQ(totals, (std::set<std::optional<std::uint64_t>>{size})) << c.name;
      EXPECT_EQ(updfix::read_file(install + "/zovrin"), build) << c.name;
      continue;
    }
    ASSERT_FALSE(result) << c.name;
    EXPECT_THAT(result.error(), HasSubstr(c.error)) << c.name;
    // A failed download never calls finish. When no chunks may arrive, no callback may run at all.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "finish"), 0) << c.name;
    if (!c.chunks) {
      EXPECT_TRUE(calls.empty()) << c.name;
    }
    // A full disk is the write's failure, not the request's: its error need not name the address,
    // and all bytes may have arrived.
    if (c.file_limit == 0) {  // the transfer's own failures
      EXPECT_THAT(result.error(), HasSubstr(c.url)) << c.name;
      EXPECT_LT(received, size) << c.name;
    }
    // A failed download leaves both the old build and the old data in place.
    EXPECT_EQ(updfix::read_file(install + "/zovrin"), "old build") << c.name;
    EXPECT_EQ(updfix::read_file(install + "/data"), "old data") << c.name;
  }
}

#if !defined(__SANITIZE_ADDRESS__)
// Reads the VmSize line, given in kB, and converts it to bytes; returns 0 if the line is absent.
std::uint64_t address_space_bytes() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) * 1024;
  return 0;
}

shell::Task<Result<void>> fetch_nothing(std::string url) {
  // Uses the default transport and bounds, with a sink that accepts every chunk.
  auto transfer =
      shell::update::get(std::move(url), {}, {}, [](std::string_view, std::optional<std::uint64_t>) { return true; });
  co_return co_await std::move(transfer);
}

// Address space too small for another thread's stack: the request fails
// with a clear error, and the next one, with room again, runs.
TEST(TransferThread, ThatCannotStartFailsTheRequest) {
  // The threadsafe style re-runs the test binary for the child instead of only forking, so the
  // child starts with a fresh process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The address space is capped 2 MiB (2 << 20) above its current size, so the transfer thread
  // cannot start and the first request must fail with that error. With the old limit back, the
  // second request must fail at the request itself. _Exit(0) ends the child without running
  // destructors, and the regex matches both bracketed lines.
  EXPECT_EXIT(
      {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        rlimit old{};
        getrlimit(RLIMIT_AS, &old);
        rlimit tight = old;
        tight.rlim_cur = address_space_bytes() + (2 << 20);
        setrlimit(RLIMIT_AS, &tight);
        auto first = run_here(fetch_nothing("https://127.0.0.1:1/first"));
        setrlimit(RLIMIT_AS, &old);
        std::fprintf(stderr, "[%s]\n", first ? "ok" : first.error().c_str());
        auto second = run_here(fetch_nothing("https://127.0.0.1:1/second"));
        std::fprintf(stderr, "[%s]\n", second ? "ok" : second.error().c_str());
        std::fflush(stderr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      "\\[cannot start the request for https://127.0.0.1:1/first: the updater's transfer thread did not start "
      "[^]]*\\]\n\\[the request for https://127.0.0.1:1/second failed: [^]]*\\]");
}
#endif

}  // namespace
