#pragma once
// The updater: checks a release manifest over HTTPS, downloads a found
// update to disk with progress callbacks, verifies its minisign signature
// and installs it in place of the installed application.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"
#include "shell/runtime.hpp"
#include "shell/semver.hpp"
#include "shell/update/install.hpp"
#include "shell/update/transfer.hpp"

namespace shell {

inline constexpr std::string_view no_endpoints_message = "Updater does not have any endpoints set.";
inline constexpr std::string_view download_busy_message = "An update is already being downloaded and installed.";

// Bounds on what a release server can make the updater do. Read from the
// optional `limits` object of the `updater` settings (keys in comments).
struct UpdateLimits {
  std::uint64_t low_speed_seconds = 60;            // `low_speed_seconds`: under 1 byte/s this long ends a transfer
  std::uint64_t manifest_seconds = 60;             // `manifest_seconds`: a whole manifest request
  std::uint64_t archive_floor_seconds = 300;       // `archive_floor_seconds`: the least an archive gets
  std::uint64_t archive_min_rate = 32 * 1024;      // `archive_min_rate`: bytes/s the archive's time is scaled by
  std::uint64_t max_archive_bytes = 1ULL << 30;    // `max_archive_bytes`
  std::uint64_t max_extracted_bytes = 4ULL << 30;  // `max_extracted_bytes`
  std::uint64_t max_entries = 100000;              // `max_entries`: entries of one archive
};

// The `updater` entry of the plug-in settings: `endpoints`, `pubkey`, the
// optional `transport` object with `ca_file`, and the optional `limits`.
// `active` and `dialog` are not read.
struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
  update::Transport transport;
  UpdateLimits limits;
};
Result<UpdaterConfig> updater_config(const nlohmann::json& plugin_settings);

// Where the application is installed: the folder whose entries an update
// replaces, and the executable's file name in it.
struct InstallTarget {
  std::filesystem::path dir;
  std::string executable_name;
};
// The folder and file name of the running executable (/proc/self/exe),
// taken at the first call; the shell calls it at start-up.
const InstallTarget& installed_target();
const std::filesystem::path& installed_executable();

class Updater;

// One available release, as a check found it, with the updater that found
// it (which downloads and installs it).
struct Update {
  std::shared_ptr<Updater> updater;
  std::string version;
  std::string download_url;
  std::string signature;
  std::shared_ptr<const UpdaterConfig> config;
  InstallTarget target;
};

// A download's `ProgressCallback` runs on the updater's transfer thread,
// one call at a time; its `FinishCallback` runs on the awaiting
// coroutine's executor after the last of them.
using ProgressCallback = std::function<void(std::uint64_t chunk_length, std::optional<std::uint64_t> total)>;
using FinishCallback = std::function<void()>;

class Updater {
 public:
  virtual ~Updater() = default;
  // An update, none, or an error.
  virtual Task<Result<std::optional<Update>>> check() = 0;
  // Requests the archive (a failed request or a status outside 200-299
  // fails before any callback), calls `on_chunk` per received chunk,
  // `on_finish` once when the stream has ended, verifies the signature and
  // installs. At most one runs in the process at a time: another call
  // meanwhile fails at once with download_busy_message.
  virtual Task<Result<void>> download_and_install(Update update, ProgressCallback on_chunk,
                                                  FinishCallback on_finish) = 0;
};

// The HTTPS updater with the given settings; fails with
// no_endpoints_message when there is no manifest address.
Result<std::shared_ptr<Updater>> make_https_updater(const nlohmann::json& plugin_settings, SemVer current,
                                                    InstallTarget target);

// The two operations of the HTTPS updater. Their requests run on the
// updater's transfer thread and hold no thread of the run time while they
// wait: the manifest within `limits.manifest_seconds` and 1 MiB, the
// archive within `limits.archive_floor_seconds` plus its declared length
// (or `limits.max_archive_bytes` without one) at `limits.archive_min_rate`,
// and at most `limits.max_archive_bytes`; both end when under 1 byte/s
// arrives for `limits.low_speed_seconds`. The update found has no updater.
Task<Result<std::optional<Update>>> check_for_update(std::shared_ptr<const UpdaterConfig> config, SemVer current,
                                                     InstallTarget target);
Task<Result<void>> download_and_install_update(Update update, ProgressCallback on_chunk, FinishCallback on_finish);

}  // namespace shell
