#pragma once
// The release manifest that names update archives (format in the README).
#include <map>
#include <string>
#include <string_view>

#include "shell/result.hpp"
#include "shell/semver.hpp"

namespace shell::update {

struct PlatformRelease {
  std::string url;
  std::string signature;  // Base64 of a minisign signature file
};

struct Manifest {
  SemVer version;
  std::string version_text;
  std::string notes;
  std::string pub_date;
  std::map<std::string, PlatformRelease, std::less<>> platforms;
};

// The platform key of this build, e.g. "linux-x86_64".
std::string_view platform_key();

// Strict: any byte string gives a manifest or an error, never a crash.
Result<Manifest> parse_manifest(std::string_view text);

}  // namespace shell::update
