#pragma once
// Safe extraction of an update archive (a gzip'd tar of the application's
// files) into a staging folder.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/result.hpp"

namespace shell::update {

// Limits on what one archive may put on disk; past either one the archive
// is refused.
struct ExtractLimits {
  // The data of all regular files together, each counted at its declared
  // size (a sparse file at its full size) before anything of it is written.
  std::uint64_t max_bytes = 4ULL << 30;
  std::uint64_t max_entries = 100000;  // every entry of the archive, "./" too
};

// Extracts `archive` into the empty folder `into`. Only regular files,
// folders and symbolic links that stay inside `into` are accepted; an
// absolute path, a `..` component, a hard link, a device, a path through a
// link or a file, a path given twice, a root entry ("." or "./") that is
// not a folder, data past a file's declared size, going past `limits`, or a
// link leading out refuses the whole archive (the caller removes the
// folder). A link target is walked over the archive's own entries: every
// step but the last must be a folder of the archive, never above `into`.
// Links are made last, once all are judged. Modes are masked with 0755
// (folders stay the owner's to write); owners are not restored.
Result<void> extract_safely(const std::filesystem::path& archive, const std::filesystem::path& into,
                            const ExtractLimits& limits = {});

}  // namespace shell::update
