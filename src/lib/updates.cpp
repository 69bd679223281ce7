#include "zovrin/updates.hpp"

#include <cmath>
#include <future>
#include <limits>

#include "shell/app_updater.hpp"
#include "shell/main_thread.hpp"
#include "zovrin/automation.hpp"

namespace zovrin {

// Awaited expressions hold no temporaries with destructors: g++ 12 can
// destroy such temporaries twice across a suspension.

namespace {

using Json = nlohmann::json;

// Window main is looked up on the main thread just before the send; when
// it is absent nothing is sent or kept.
void emit_through_main(const std::weak_ptr<shell::Application>& weak,
                       std::vector<std::pair<std::string, Json>> events) {
  auto app = weak.lock();
  if (!app) return;
  shell::run_on_main([app, events = std::move(events)] {
    auto window = app->get_window("main");
    if (!window) return;
    for (const auto& [name, payload] : events) window->emit(name, payload);
  });
}

}  // namespace

bool probe_accessibility() {
  auto answer = std::make_shared<std::promise<bool>>();
  auto probed = answer->get_future();
  automation_worker().submit([answer](DesktopAutomation& desktop) { answer->set_value(desktop.can_drive_desktop()); });
  return probed.get();
}

std::uint32_t download_percent(std::uint64_t running_total, std::optional<std::uint64_t> total) {
  if (!total) return 0;
  double percent = static_cast<double>(running_total) / static_cast<double>(*total) * 100.0;
  if (std::isnan(percent) || percent > 99.0) percent = 99.0;
  if (percent <= 0.0) return 0;
  return static_cast<std::uint32_t>(percent);
}

void OnDownloadChunk::operator()(std::uint64_t chunk_length, std::optional<std::uint64_t> total) const {
  std::uint64_t running = downloaded->fetch_add(chunk_length) + chunk_length;
  emit_through_main(app, {{"update-progress", Json{{"percent", download_percent(running, total)}}}});
}

void OnDownloadFinished::operator()() const {
  emit_through_main(app,
                    {{"update-progress", Json{{"percent", 100}}}, {"update-downloaded", Json{{"version", version}}}});
}

shell::Task<void> download_and_notify(std::weak_ptr<shell::Application> app, shell::Update update) {
  auto downloaded = std::make_shared<std::atomic<std::uint64_t>>(0);
  OnDownloadChunk on_chunk{app, downloaded};
  OnDownloadFinished on_finish{app, update.version};
  auto updater = update.updater;
  if (!updater) co_return;
  // Every outcome is dropped: the page has had its events.
  auto operation = updater->download_and_install(std::move(update), on_chunk, on_finish);
  (void)co_await std::move(operation);
}

shell::Task<void> background_download(std::weak_ptr<shell::Application> app, shell::Update update) {
  auto download = download_and_notify(std::move(app), std::move(update));
  co_await std::move(download);
}

shell::Task<void> check_updates_and_notify(std::weak_ptr<shell::Application> app) {
  auto updater = shell::updater(app.lock());
  if (!updater) co_return;
  auto checking = (*updater)->check();
  auto found = co_await std::move(checking);
  if (!found || !*found) co_return;
  std::string version = (*found)->version;
  emit_through_main(app, {{"update-available", Json{{"version", version}}}});
  auto download = download_and_notify(app, std::move(**found));
  co_await std::move(download);
}

shell::Task<void> run_startup_checks(std::weak_ptr<shell::Application> weak) {
  // The checks go on as long as the application does; they hold it only
  // while they use it, so that it can end (and let go of its window and its
  // objects on the session bus) while they wait.
  co_await shell::sleep_for(shell::seconds_and_nanos(2, 500'000'000));
  if (weak.expired()) co_return;
  // Blocks this worker until the probe has had its turn on the automation
  // worker; only success counts.
  const bool probed = probe_accessibility();
  if (auto app = weak.lock(); !app) {
    co_return;
  } else if (!probed) {
    emit_through_main(app, {{"permission-missing", Json{{"type", "accessibility"}}}});
  }
  co_await shell::sleep_for(shell::seconds_and_nanos(8, 0));
  {
    if (weak.expired()) co_return;
    auto check = check_updates_and_notify(weak);
    co_await std::move(check);
  }
  shell::Interval interval(shell::seconds_and_nanos(14'400, 0));
  for (;;) {
    co_await interval.tick();
    if (weak.expired()) co_return;
    auto check = check_updates_and_notify(weak);
    co_await std::move(check);
  }
}

shell::Task<void> check_updates_silently(shell::AppHandle app) {
  auto updater = shell::updater(app);
  if (!updater) co_return;
  auto checking = (*updater)->check();
  (void)co_await std::move(checking);
}

shell::Task<shell::Result<bool>> check_for_updates_inner(shell::AppHandle app) {
  auto updater = shell::updater(app);
  if (!updater) co_return shell::Error{updater.error()};
  auto checking = (*updater)->check();
  auto found = co_await std::move(checking);
  if (!found) co_return shell::Error{found.error()};
  if (!*found) co_return false;
  std::string version = (*found)->version;
  emit_through_main(app, {{"update-available", Json{{"version", version}}}});
  shell::spawn(background_download(app, std::move(**found)));
  co_return true;
}

shell::Task<shell::Result<bool>> check_for_updates(shell::AppHandle app) {
  auto inner = check_for_updates_inner(std::move(app));
  co_return co_await std::move(inner);
}

shell::Task<shell::Result<void>> install_update(shell::AppHandle app) { co_return shell::restart(app); }

}  // namespace zovrin
