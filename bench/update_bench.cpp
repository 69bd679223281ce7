// Downloads, verifies and installs a large signed update archive from a
// local HTTPS server with the updater, and reports resident memory growth
// and throughput beside `curl -o` of the same file in the same run.
// usage: update_bench [MEGABYTES]   (default 200)
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "../tests/update/fixture.hpp"
#include "shell/updater.hpp"

namespace {

namespace fs = std::filesystem;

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

}  // namespace

int main(int argc, char** argv) {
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
  updfix::sh("tar -C " + updfix::quote(root + "/src") + " -I 'gzip -1' -cf " + updfix::quote(archive) + " zovrin");
  updfix::write_file(root + "/app/zovrin", "old build");
  const auto archive_bytes = fs::file_size(archive);
  updfix::Server server(pki, root + "/www");
  const std::string url = server.url("plain", "zovrin-bench.tar.gz");

  auto t0 = std::chrono::steady_clock::now();
  updfix::sh("curl -sS -o " + updfix::quote(root + "/curl-copy") + " --cacert " + updfix::quote(pki.ca_file()) + " " +
             updfix::quote(url));
  double curl_seconds = seconds_since(t0);

  auto config = std::make_shared<shell::UpdaterConfig>();
  config->endpoints = {"https://127.0.0.1/unused"};
  config->pubkey = pki.pubkey();
  config->transport.ca_file = pki.ca_file();
  shell::Update update{nullptr, "1.2.24", url,
                       updfix::sign(pki.seckey(), archive, updfix::release_comment("zovrin-bench.tar.gz", "1.2.24")),
                       config, shell::InstallTarget{root + "/app", "zovrin"}};

  // Peak resident size from here on (writing 5 resets VmHWM).
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  long before = status_kb("VmRSS:");
  long sampled_peak = before;
  std::uint64_t received = 0;
  t0 = std::chrono::steady_clock::now();
  double download_seconds = 0;
  // Awaited on this thread; the transfer runs on the updater's own thread.
  asio::io_context io;
  std::optional<shell::Result<void>> outcome;
  auto operation = shell::download_and_install_update(
      update,
      [&](std::uint64_t n, std::optional<std::uint64_t>) {
        received += n;
        if ((received >> 20) != ((received - n) >> 20)) sampled_peak = std::max(sampled_peak, status_kb("VmRSS:"));
      },
      [&] { download_seconds = seconds_since(t0); });
  asio::co_spawn(io, std::move(operation), [&](std::exception_ptr error, shell::Result<void> r) {
    outcome.emplace(error ? shell::Result<void>(shell::Error{"the update ended with an exception"}) : std::move(r));
  });
  io.run();
  const shell::Result<void>& result = *outcome;
  double total_seconds = seconds_since(t0);
  long peak = std::max(status_kb("VmHWM:"), sampled_peak);

  bool installed = result.ok() && fs::file_size(root + "/app/zovrin") == static_cast<std::uintmax_t>(megabytes) << 20;
  double mb = static_cast<double>(archive_bytes) / (1 << 20);
  std::printf("archive                %.1f MiB\n", mb);
  std::printf("updater                %s\n", result.ok() ? "installed" : result.error().c_str());
  std::printf("installed file size    %s\n", installed ? "matches" : "WRONG");
  std::printf("resident before        %ld KiB\n", before);
  std::printf("resident peak          %ld KiB\n", peak);
  std::printf("resident growth        %ld KiB (limit 16384 KiB: %s)\n", peak - before,
              peak - before < 16384 ? "within" : "EXCEEDED");
  std::printf("curl -o                %.2f s, %.1f MiB/s\n", curl_seconds, mb / curl_seconds);
  std::printf("updater download       %.2f s, %.1f MiB/s\n", download_seconds, mb / download_seconds);
  std::printf("download+verify+install %.2f s\n", total_seconds);
  fs::remove_all(root);
  return result.ok() && installed ? 0 : 1;
}
