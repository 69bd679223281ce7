// The release manifest parser must answer any bytes with a manifest or a
// clean error.
#include <cstdint>
#include <string_view>

#include "shell/update/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto m = shell::update::parse_manifest(text);
  if (m.ok()) {
    // A parsed version prints back to a version that parses to the same.
    auto again = shell::SemVer::parse(m->version.to_string());
    if (!again.ok() || !(*again == m->version)) __builtin_trap();
  } else if (m.error().empty()) {
    __builtin_trap();
  }
  return 0;
}
