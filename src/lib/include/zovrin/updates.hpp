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
// The callbacks, and the tasks below, hold the application weakly: a
// download on its way must not keep it from ending.
struct OnDownloadChunk {
  std::weak_ptr<shell::Application> app;
  std::shared_ptr<std::atomic<std::uint64_t>> downloaded;
  void operator()(std::uint64_t chunk_length, std::optional<std::uint64_t> total) const;
};

// The updater's finish callback for one download.
struct OnDownloadFinished {
  std::weak_ptr<shell::Application> app;
  std::string version;
  void operator()() const;
};

shell::Task<void> download_and_notify(std::weak_ptr<shell::Application> app, shell::Update update);
shell::Task<void> background_download(std::weak_ptr<shell::Application> app, shell::Update update);

// The Accessibility probe, run on the automation worker in its turn; waits.
bool probe_accessibility();

// The probe, then the update checks for as long as the application lives;
// the checks hold it only while they use it.
shell::Task<void> run_startup_checks(std::weak_ptr<shell::Application> app);
shell::Task<void> check_updates_and_notify(std::weak_ptr<shell::Application> app);
shell::Task<void> check_updates_silently(shell::AppHandle app);

shell::Task<shell::Result<bool>> check_for_updates_inner(shell::AppHandle app);
shell::Task<shell::Result<bool>> check_for_updates(shell::AppHandle app);
// Restarts the application and never completes, unless the new process
// cannot be started: then the application runs on and this gives the error.
shell::Task<shell::Result<void>> install_update(shell::AppHandle app);

}  // namespace zovrin
