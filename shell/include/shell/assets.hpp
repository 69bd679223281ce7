#pragma once
// The application's own content, served by the shell under its local origin.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  virtual void setup() = 0;
  // The decoded bytes of the file at exactly `path`, or nothing.
  virtual std::optional<std::vector<std::uint8_t>> get(std::string_view path) const = 0;
  // Every entry with its stored (encoded) bytes.
  virtual void for_each(
      const std::function<void(std::string_view path, std::span<const std::uint8_t> stored)>& visit) const = 0;
  // Content-security-policy hashes to add for the page at `path`.
  virtual std::vector<std::string> csp_hashes(std::string_view path) const = 0;
};

// Raw RGBA pixels, row by row, 4 bytes a pixel.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;
};

}  // namespace shell
