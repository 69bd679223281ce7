#pragma once
// Safe extraction of an update archive (a gzip'd tar of the application's
// files) into a staging folder.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/result.hpp"

namespace shell::update {

// Extracts `archive` into the empty folder `into`. Only regular files,
// folders and symbolic links that stay inside `into` are accepted; an
// absolute path, a `..` component, a link leading out, a hard link, a
// device, a path through a link or a path given twice refuses the whole
// archive (the caller removes the folder).
struct ExtractLimits {
  std::uint64_t max_bytes = 4ULL << 30;  // all entries' data together
  std::uint64_t max_entries = 100000;
};
Result<void> extract_safely(const std::filesystem::path& archive, const std::filesystem::path& into,
                            const ExtractLimits& limits = {});

}  // namespace shell::update
