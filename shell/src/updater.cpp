/*
 * Connects the update pieces behind an Updater. updater_config reads the plugin settings,
 * check_for_update tries each endpoint's manifest in turn, and download_and_install_update
 * fetches, verifies and installs one archive. During a download, the transfer thread hands body
 * chunks to ArchiveWriter, which writes and hashes them on its own thread. The coroutine then
 * waits through when_called until the writer has drained, so the digest is complete before the
 * signature checks run. A process-wide DownloadSlot allows one download at a time, and
 * HttpsUpdater keeps the config, current version and target and forwards to the free functions.
 */
#include "shell/updater.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "shell/update/archive.hpp"
#include "shell/update/install.hpp"
#include "shell/update/manifest.hpp"
#include "shell/update/minisign.hpp"

namespace shell {

namespace fs = std::filesystem;

namespace {

// The manifest's size cap is 1 MiB. manifest_bounds passes a minimum rate of 0, so the manifest's
// time limit is the fixed manifest_seconds.
constexpr std::uint64_t manifest_limit = 1024 * 1024;

update::Bounds manifest_bounds(const UpdateLimits& limits) {
  return {limits.low_speed_seconds, limits.manifest_seconds, 0, manifest_limit};
}

// The archive's time limit grows with its size. For example, a 60 s floor, a rate of 1000 B/s and
// a declared 5000-byte body give 60 + 5 = 65 s; without a declared length, max_archive_bytes is
// used instead.
update::Bounds archive_bounds(const UpdateLimits& limits) {
  return {limits.low_speed_seconds, limits.archive_floor_seconds, limits.archive_min_rate, limits.max_archive_bytes};
}

std::atomic<bool> download_running{false};

// Holds the one download-and-install slot of the process.
class DownloadSlot {
 public:
  // exchange returns the previous value, so only the constructor that flips the flag from false to
  // true holds the slot. The destructor clears the flag only if this object took it.
  DownloadSlot() : held_(!download_running.exchange(true)) {}
  ~DownloadSlot() {
    if (held_) download_running.store(false);
  }
  DownloadSlot(const DownloadSlot&) = delete;
  DownloadSlot& operator=(const DownloadSlot&) = delete;
  bool held() const { return held_; }

 private:
  bool held_;
};

// Writes the archive to disk and hashes it on a thread of its own, beside
// the transfer thread: hashing in line with the network slows a fast
// download by a third. Chunks go over in batches; at most queue_limit
// bytes wait, and a full queue holds the transfer thread back.
class ArchiveWriter {
 public:
  // If the thread cannot start, thread_ stays unjoinable and add and close write and hash in line
  // instead.
  explicit ArchiveWriter(std::FILE* file) : file_(file) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // Without the thread every chunk is written and hashed in line.
    }
  }
  ~ArchiveWriter() {
    // This call lets the worker leave its loop before the join. If close already ran, it does
    // nothing.
    close([] {});
    if (thread_.joinable()) thread_.join();
  }
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // On the transfer thread; false once a write has failed.
  bool add(std::string_view chunk) {
    if (failed_) return false;
    if (!thread_.joinable()) {
      if (!consume(chunk)) failed_ = true;
      return !failed_;
    }
    // Chunks gather in batch_ until it reaches batch_size, so the worker wakes once per batch
    // rather than once per chunk.
    batch_.append(chunk);
    if (batch_.size() >= batch_size) hand_over(true);
    return !failed_;
  }

  // After the last add: calls `done`, on any thread, once every chunk is
  // written and hashed (or a write failed). Only the first call counts.
  void close(std::function<void()> done) {
    if (closed_) return;
    closed_ = true;
    if (!thread_.joinable()) {
      if (!batch_.empty() && !failed_ && !consume(batch_)) failed_ = true;
      done();
      return;
    }
    // The last partial batch is handed over without waiting for room, so the queue can pass
    // queue_limit by at most that batch.
    if (!batch_.empty()) hand_over(false);
    std::lock_guard lock(mutex_);
    // done_ and closing_ are set under the mutex so that run sees both at once. run calls done
    // only after the queue is empty.
    done_ = std::move(done);
    closing_ = true;
    work_.notify_one();
  }

  // After close's `done`.
  bool failed() const { return failed_; }
  // Call this only after close's done has run, because finish ends the hash state.
  std::array<std::uint8_t, 64> digest() { return hash_.finish(); }

 private:
  // 256 KiB per batch; up to 2 MiB may be queued before add blocks the transfer thread.
  static constexpr std::size_t batch_size = 256 << 10;
  static constexpr std::size_t queue_limit = 2 << 20;

  void hand_over(bool wait_for_room) {
    std::unique_lock lock(mutex_);
    // The wait also ends on failure, so a failed write never leaves the transfer thread stuck. add
    // then returns false and the transfer stops.
    if (wait_for_room) room_.wait(lock, [&] { return queued_ < queue_limit || failed_; });
    queued_ += batch_.size();
    queue_.push_back(std::move(batch_));
    batch_.clear();
    // Reusing a cleared buffer from spare_ keeps batch_'s capacity instead of growing a new string
    // for every batch.
    if (!spare_.empty()) {
      batch_ = std::move(spare_.back());
      spare_.pop_back();
    }
    work_.notify_one();
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return !queue_.empty() || closing_; });
      // Once closing_ is set, the loop still drains every queued batch and ends only when the
      // queue is empty.
      if (queue_.empty()) break;
      std::string buffer = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      // After a failure, later batches are dropped unwritten but still leave the queue, so queued_
      // falls and a waiting add wakes up.
      if (!failed_ && !consume(buffer)) failed_ = true;
      lock.lock();
      queued_ -= buffer.size();
      buffer.clear();
      spare_.push_back(std::move(buffer));
      room_.notify_one();
    }
    // done is moved out and called without the lock held, so it can post back to the coroutine
    // without holding the writer's mutex.
    auto done = std::move(done_);
    lock.unlock();
    if (done) done();
  }

  bool consume(std::string_view chunk) {
    // Writing comes before hashing, so the digest covers only bytes that reached the file.
    if (std::fwrite(chunk.data(), 1, chunk.size(), file_) != chunk.size()) return false;
    hash_.update({reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()});
    return true;
  }

  std::FILE* file_;
  update::Blake2b512 hash_;
  std::string batch_;  // the transfer thread's, until handed over
  bool closed_ = false;
  std::atomic<bool> failed_{false};
  std::mutex mutex_;
  std::condition_variable work_, room_;
  std::deque<std::string> queue_;
  std::vector<std::string> spare_;
  std::size_t queued_ = 0;
  bool closing_ = false;
  std::function<void()> done_;
  std::thread thread_;
};

// Awaits `start(done)`, whose `done` may be called on any thread: the
// coroutine resumes on its own executor.
template <class Start>
Task<void> when_called(Start start) {
  // The handler is stored in a shared_ptr so the copyable callback can carry it. Tracking
  // outstanding work keeps the executor alive until the post arrives, and the coroutine resumes on
  // its own executor whichever thread calls done.
  auto initiation = [&start](auto handler) {
    using Handler = decltype(handler);
    auto held = std::make_shared<Handler>(std::move(handler));
    auto executor = asio::prefer(asio::get_associated_executor(*held), asio::execution::outstanding_work.tracked);
    start([held, executor] { asio::post(executor, [held] { (*held)(); }); });
  };
  auto called = asio::async_initiate<const asio::use_awaitable_t<>&, void()>(initiation, asio::use_awaitable);
  co_await std::move(called);
}

// The last path segment of an address, without query or fragment.
std::string url_file_name(std::string_view url) {
  // For example, "a/b/c.tar?x#y" gives "c.tar", and an address without a slash is returned whole.
  auto end = url.find_first_of("?#");
  if (end != std::string_view::npos) url = url.substr(0, end);
  auto slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

class HttpsUpdater final : public Updater, public std::enable_shared_from_this<HttpsUpdater> {
 public:
  HttpsUpdater(std::shared_ptr<const UpdaterConfig> config, SemVer current, InstallTarget target)
      : config_(std::move(config)), current_(std::move(current)), target_(std::move(target)) {}

  Task<Result<std::optional<Update>>> check() override {
    // self is taken before suspending and stored in the found Update, so that Update keeps this
    // updater alive.
    auto self = shared_from_this();
    auto checking = check_for_update(config_, current_, target_);
    auto found = co_await std::move(checking);
    if (found && *found) (*found)->updater = self;
    co_return found;
  }

  Task<Result<void>> download_and_install(Update update, ProgressCallback on_chunk, FinishCallback on_finish) override {
    auto operation = download_and_install_update(std::move(update), std::move(on_chunk), std::move(on_finish));
    co_return co_await std::move(operation);
  }

 private:
  std::shared_ptr<const UpdaterConfig> config_;
  SemVer current_;
  InstallTarget target_;
};

}  // namespace

Result<UpdaterConfig> updater_config(const nlohmann::json& plugin_settings) {
  UpdaterConfig out;
  // A settings value that is not an object is treated like a missing updater entry.
  auto entry = plugin_settings.is_object() ? plugin_settings.find("updater") : plugin_settings.end();
  if (entry == plugin_settings.end() || !entry->is_object()) return Error{std::string(no_endpoints_message)};
  // Endpoint entries that are not strings are skipped without complaint; only an empty list is an
  // error.
  if (auto e = entry->find("endpoints"); e != entry->end() && e->is_array())
    for (const auto& v : *e)
      if (v.is_string()) out.endpoints.push_back(v.get<std::string>());
  if (out.endpoints.empty()) return Error{std::string(no_endpoints_message)};
  // A missing or non-string pubkey stays empty, and the key check in make_https_updater then
  // fails.
  if (auto k = entry->find("pubkey"); k != entry->end() && k->is_string()) out.pubkey = k->get<std::string>();
  if (auto t = entry->find("transport"); t != entry->end() && t->is_object())
    if (auto ca = t->find("ca_file"); ca != t->end() && ca->is_string()) out.transport.ca_file = ca->get<std::string>();
  if (auto l = entry->find("limits"); l != entry->end() && l->is_object()) {
    // A positive whole number: parsed text holds it unsigned, a value built
    // in code may hold it signed.
    const auto take = [&](const char* key, std::uint64_t& into) {
      auto v = l->find(key);
      if (v == l->end() || !v->is_number_integer()) return;
      // Zero, negative and non-integer values keep the default. For example, -5 held as a signed
      // value is skipped, while 30 is stored.
      if (v->is_number_unsigned() ? v->get<std::uint64_t>() > 0 : v->get<std::int64_t>() > 0)
        into = v->get<std::uint64_t>();
    };
    take("low_speed_seconds", out.limits.low_speed_seconds);
    take("manifest_seconds", out.limits.manifest_seconds);
    take("archive_floor_seconds", out.limits.archive_floor_seconds);
    take("archive_min_rate", out.limits.archive_min_rate);
    take("max_archive_bytes", out.limits.max_archive_bytes);
    take("max_extracted_bytes", out.limits.max_extracted_bytes);
    take("max_entries", out.limits.max_entries);
  }
  return out;
}

const InstallTarget& installed_target() {
  // The path is worked out once, from /proc/self/exe. If the link cannot be read, ec is set and
  // both the directory and the file name come out empty.
  static const InstallTarget target = [] {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return InstallTarget{exe.parent_path(), exe.filename().string()};
  }();
  return target;
}

const fs::path& installed_executable() {
  static const fs::path path = installed_target().dir / installed_target().executable_name;
  return path;
}

Result<std::shared_ptr<Updater>> make_https_updater(const nlohmann::json& plugin_settings, SemVer current,
                                                    InstallTarget target) {
  auto config = updater_config(plugin_settings);
  if (!config) return Error{config.error()};
  // The key is parsed here only to reject a bad one early; download_and_install_update parses it
  // again from the config.
  if (auto key = update::parse_public_key(config->pubkey); !key)
    return Error{"the updater's public key is not valid: " + key.error()};
  return std::shared_ptr<Updater>(std::make_shared<HttpsUpdater>(
      std::make_shared<const UpdaterConfig>(std::move(*config)), std::move(current), std::move(target)));
}

// Awaited expressions hold no temporaries with destructors: g++ 12 can
// destroy such temporaries twice across a suspension.
Task<Result<std::optional<Update>>> check_for_update(std::shared_ptr<const UpdaterConfig> config, SemVer current,
                                                     InstallTarget target) {
  // When every endpoint fails, the last failure is returned; this first message remains only if
  // the loop never runs.
  std::string last_error = std::string(no_endpoints_message);
  for (const auto& endpoint : config->endpoints) {
    auto fetch = update::get_text(endpoint, config->transport, manifest_bounds(config->limits));
    auto body = co_await std::move(fetch);
    if (!body) {
      last_error = "the release manifest could not be fetched: " + body.error();
      continue;
    }
    auto manifest = update::parse_manifest(*body);
    if (!manifest) {
      last_error = manifest.error();
      continue;
    }
    // The first manifest that parses ends the search. A version not above the current one means no
    // update, and later endpoints are not tried; the platform errors below likewise end the
    // search.
    if (!(manifest->version > current)) co_return std::optional<Update>();
    auto platform = manifest->platforms.find(update::platform_key());
    if (platform == manifest->platforms.end())
      co_return Error{"the release manifest has no entry for platform " + std::string(update::platform_key())};
    if (!update::is_https(platform->second.url))
      co_return Error{"the release manifest's archive address is not HTTPS: " + platform->second.url};
    // updater is left null here, and HttpsUpdater::check fills it in.
    co_return std::optional<Update>(
        Update{nullptr, manifest->version_text, platform->second.url, platform->second.signature, config, target});
  }
  co_return Error{last_error};
}

Task<Result<void>> download_and_install_update(Update update, ProgressCallback on_chunk, FinishCallback on_finish) {
  // The slot is held until the coroutine frame ends, whichever co_return is taken.
  DownloadSlot slot;
  if (!slot.held()) co_return Error{std::string(download_busy_message)};
  auto key = update::parse_public_key(update.config->pubkey);
  if (!key) co_return Error{"the updater's public key is not valid: " + key.error()};
  update::WorkDir work(update.target.dir);
  // An empty path is how WorkDir reports that it could not make the folder.
  if (work.path().empty()) co_return Error{"cannot make a working folder in " + update.target.dir.string()};
  fs::path archive = work.path() / "archive";
  // O_EXCL refuses an existing file, and mode 0600 gives only the owner access.
  int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) co_return Error{"cannot write the update archive"};
  // If fdopen fails, the descriptor is closed here; after success, fclose closes it.
  std::FILE* file = fdopen(fd, "wb");
  if (!file) {
    ::close(fd);
    co_return Error{"cannot write the update archive"};
  }
  Result<void> got;
  std::array<std::uint8_t, 64> digest{};
  bool write_failed = false;
  {
    // The writer lives in this block so that its destructor joins its thread before the file is
    // closed below.
    ArchiveWriter writer(file);
    // This runs on the transfer thread; on_chunk is also called there, after the chunk is queued
    // for writing.
    update::ChunkSink sink = [&](std::string_view chunk, std::optional<std::uint64_t> total) {
      if (!writer.add(chunk)) return false;
      on_chunk(chunk.size(), total);
      return true;
    };
    auto transfer = update::get(update.download_url, update.config->transport, archive_bounds(update.config->limits),
                                std::move(sink));
    auto received = co_await std::move(transfer);
    got = std::move(received);
    // The writer is drained even when the transfer failed, so no batch is written after fclose.
    auto drained = when_called([&writer](std::function<void()> done) { writer.close(std::move(done)); });
    co_await std::move(drained);
    write_failed = writer.failed();
    // The digest is taken only after the drain, so it covers every chunk that was written.
    digest = writer.digest();
  }
  bool closed = std::fclose(file) == 0;
  // A write or close error takes precedence over the transfer's own error.
  if (write_failed || !closed) co_return Error{"cannot write the update archive"};
  if (!got) co_return Error{got.error()};
  // From here to the installed files is one install step, so a restart that
  // the page asks for on "update-downloaded" starts the new version.
  update::InstallStep step;
  on_finish();

  auto signature = update::parse_signature(update.signature);
  if (!signature) co_return Error{"the update's signature is not valid: " + signature.error()};
  // Each failed check returns before install_archive is reached.
  if (auto ok = update::verify(*key, *signature, digest, archive); !ok) co_return Error{ok.error()};
  // The trusted comment must name exactly the last path segment of the download address and the
  // manifest's version text.
  if (auto ok =
          update::check_trusted_comment(signature->trusted_comment, url_file_name(update.download_url), update.version);
      !ok)
    co_return Error{ok.error()};

  // These caps limit the unpacked size and the number of entries that install_archive may extract.
  const update::ExtractLimits extract_limits{update.config->limits.max_extracted_bytes,
                                             update.config->limits.max_entries};
  co_return update::install_archive(archive, work, update.target.dir, update.target.executable_name, extract_limits,
                                    step);
}

}  // namespace shell
