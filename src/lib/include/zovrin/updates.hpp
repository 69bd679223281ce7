#pragma once
// The update flow: start-up checks and the four-hourly schedule, the
// download with progress events, the tray's silent check and the two page
// commands. Everything here runs on the shell's async run time.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "shell/app.hpp"
#include "shell/runtime.hpp"
#include "shell/updater.hpp"

namespace zovrin {

// Percent of a download for the page: the running total divided by the
// declared total, times 100, at most 99, truncated; 0 without a total.
std::uint32_t download_percent(std::uint64_t running_total, std::optional<std::uint64_t> total);

// The updater's progress callback for one download.
struct OnDownloadChunk {
  shell::AppHandle app;
  std::shared_ptr<std::atomic<std::uint64_t>> downloaded;
  void operator()(std::uint64_t chunk_length, std::optional<std::uint64_t> total) const;
};

// The updater's finish callback for one download.
struct OnDownloadFinished {
  shell::AppHandle app;
  std::string version;
  void operator()() const;
};

shell::Task<void> download_and_notify(shell::AppHandle app, shell::Update update);
shell::Task<void> background_download(shell::AppHandle app, shell::Update update);

// The Accessibility probe, run on the automation worker in its turn; waits.
bool probe_accessibility();

shell::Task<void> run_startup_checks(shell::AppHandle app);
shell::Task<void> check_updates_and_notify(const shell::AppHandle& app);
shell::Task<void> check_updates_silently(shell::AppHandle app);

shell::Task<shell::Result<bool>> check_for_updates_inner(shell::AppHandle app);
shell::Task<shell::Result<bool>> check_for_updates(shell::AppHandle app);
// Restarts the application and never completes, unless the new process
// cannot be started: then the application runs on and this gives the error.
shell::Task<shell::Result<void>> install_update(shell::AppHandle app);

}  // namespace zovrin
