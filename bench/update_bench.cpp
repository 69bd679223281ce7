// Downloads, verifies and installs a large signed update archive from a
// local HTTPS server with the updater, and reports resident memory growth
// and throughput beside `curl -o` of the same file in the same run, in
// ROUNDS rounds of one `curl -o` then one update (medians, against noise
// from other work on the machine).
// usage: update_bench [MEGABYTES [ROUNDS]]   (default 200 and 3)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "shell/updater.hpp"
#include "update/fixture.hpp"

namespace {

namespace fs = std::filesystem;

// Finds the line that starts with `field` and parses the number after it. For "VmRSS:   12345 kB",
// stol skips the spaces and stops at " kB", giving 12345. Returns -1 when the field is absent.
long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return -1;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// For an even count this takes the upper of the two middle values. The copy is sorted, so the
// caller's vector is untouched. rounds is at least 1, so this function never receives an empty
// vector here.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One round's measurements. download_seconds is stamped by the updater's download-done callback;
// total_seconds also covers verification and installation.
struct Round {
  double curl_seconds = 0;
  double download_seconds = 0;
  double total_seconds = 0;
  long growth_kb = 0;
  std::string outcome;
};

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for an argument that is not a number, which yields an empty payload.
  const int megabytes = argc > 1 ? std::atoi(argv[1]) : 200;
  const std::string root = updfix::temp_dir();
  fs::create_directories(root + "/pki");
  fs::create_directories(root + "/www");
  fs::create_directories(root + "/src");
  fs::create_directories(root + "/app");
  updfix::Pki pki(root + "/pki");
  // Random bytes do not compress: the archive is as large as the payload.
  updfix::sh("head -c " + std::to_string(megabytes) + "M /dev/urandom > " + updfix::quote(root + "/src/zovrin"));
  fs::permissions(root + "/src/zovrin", fs::perms::owner_exec, fs::perm_options::add);
  const std::string archive = root + "/www/zovrin-bench.tar.gz";
  // gzip -1 keeps packing fast; the random payload would not compress at a higher level either.
  updfix::sh("tar -C " + updfix::quote(root + "/src") + " -I 'gzip -1' -cf " + updfix::quote(archive) + " zovrin");
  const auto archive_bytes = fs::file_size(archive);
  updfix::Server server(pki, root + "/www");
  const std::string url = server.url("plain", "zovrin-bench.tar.gz");

  const int rounds = std::max(argc > 2 ? std::atoi(argv[2]) : 3, 1);
  auto config = std::make_shared<shell::UpdaterConfig>();
  config->endpoints = {"https://127.0.0.1/unused"};
  config->pubkey = pki.pubkey();
  config->transport.ca_file = pki.ca_file();
  // The update points at the local server's URL and carries a signature of the archive made with
  // the test key, whose public half is the one the config checks against.
  shell::Update update{
      nullptr, "1.2.24",
      url,     updfix::sign(pki.seckey(), archive, updfix::release_comment("zovrin-bench.tar.gz", "1.2.24")),
      config,  shell::InstallTarget{root + "/app", "zovrin"}};
  // Dividing by 1 << 20 (1,048,576 bytes) turns the size into MiB.
  const double mb = static_cast<double>(archive_bytes) / (1 << 20);
  std::printf("archive                %.1f MiB\n", mb);

  std::vector<Round> done;
  bool all_installed = true;
  for (int n = 1; n <= rounds; ++n) {
    Round round;
    auto t0 = std::chrono::steady_clock::now();
    updfix::sh("curl -sS -o " + updfix::quote(root + "/curl-copy") + " --cacert " + updfix::quote(pki.ca_file()) + " " +
               updfix::quote(url));
    round.curl_seconds = seconds_since(t0);
    fs::remove(root + "/curl-copy");
    // Each round writes other content into the install target first, so every round installs over
    // an existing file and the size check below can tell whether it was replaced.
    updfix::write_file(root + "/app/zovrin", "old build");

    // Peak resident size from here on (writing 5 resets VmHWM).
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    long before = status_kb("VmRSS:");
    long sampled_peak = before;
    std::uint64_t received = 0;
    t0 = std::chrono::steady_clock::now();
    // Awaited on this thread; the transfer runs on the updater's own thread.
    asio::io_context io;
    std::optional<shell::Result<void>> outcome;
    auto operation = shell::download_and_install_update(
        update,
        [&](std::uint64_t chunk, std::optional<std::uint64_t>) {
          received += chunk;
          // Samples VmRSS only when the running total crosses a MiB boundary. For example, going
          // from 1,048,000 to 1,049,000 bytes shifts from 0 to 1 MiB, so that chunk triggers a
          // sample.
          if ((received >> 20) != ((received - chunk) >> 20))
            sampled_peak = std::max(sampled_peak, status_kb("VmRSS:"));
        },
        [&] { round.download_seconds = seconds_since(t0); });
    asio::co_spawn(io, std::move(operation), [&](std::exception_ptr error, shell::Result<void> r) {
      // An exception is turned into an error Result, so outcome has a value once io.run returns
      // after the completion handler has run.
      outcome.emplace(error ? shell::Result<void>(shell::Error{"the update ended with an exception"}) : std::move(r));
    });
    io.run();
    round.total_seconds = seconds_since(t0);
    // Growth is the larger of the kernel's peak since the reset and the sampled peak, minus the
    // resident size just before the update.
    round.growth_kb = std::max(status_kb("VmHWM:"), sampled_peak) - before;
    // head -c NM writes N × 2^20 bytes, so a correct install has exactly megabytes << 20 bytes.
    bool installed = outcome->ok() && fs::file_size(root + "/app/zovrin") == static_cast<std::uintmax_t>(megabytes)
                                                                                 << 20;
    round.outcome = !outcome->ok() ? outcome->error() : installed ? "installed" : "installed file size WRONG";
    all_installed = all_installed && installed;
    std::printf("round %d: curl -o %.2f s, updater download %.2f s (+verify+install %.2f s), growth %ld KiB, %s\n", n,
                round.curl_seconds, round.download_seconds, round.total_seconds, round.growth_kb,
                round.outcome.c_str());
    done.push_back(round);
  }

  std::vector<double> curl_s, download_s, total_s;
  long growth = 0;
  for (const auto& r : done) {
    curl_s.push_back(r.curl_seconds);
    download_s.push_back(r.download_seconds);
    total_s.push_back(r.total_seconds);
    // Growth is reported as the worst round, not the median, because it is held against a fixed
    // limit.
    growth = std::max(growth, r.growth_kb);
  }
  const double curl_rate = mb / median(curl_s), updater_rate = mb / median(download_s);
  std::printf("updater                %s\n", all_installed ? "installed in every round" : "FAILED");
  std::printf("resident growth        %ld KiB at most (limit 16384 KiB: %s)\n", growth,
              growth < 16384 ? "within" : "EXCEEDED");
  std::printf("curl -o                %.2f s, %.1f MiB/s (median)\n", median(curl_s), curl_rate);
  // Within 10% means the updater reached at least 0.9 of curl's rate: against 100 MiB/s for curl,
  // 90 MiB/s passes and 89 fails.
  std::printf("updater download       %.2f s, %.1f MiB/s (median; %.0f%% of curl -o: %s)\n", median(download_s),
              updater_rate, updater_rate / curl_rate * 100, updater_rate >= 0.9 * curl_rate ? "within 10%" : "SLOWER");
  std::printf("download+verify+install %.2f s (median)\n", median(total_s));
  fs::remove_all(root);
  // Exits with 1 when any round failed to install; the memory and speed limits only change the
  // printed report.
  return all_installed ? 0 : 1;
}
