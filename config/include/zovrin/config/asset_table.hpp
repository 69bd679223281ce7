#pragma once
// The compiled-in frontend files: one brotli-compressed page, "/index.html",
// which sends the window on to the dashboard address.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "shell/assets.hpp"

namespace zovrin::config {

class FrontendAssetTable final : public shell::AssetProvider {
 public:
  struct Entry {
    std::string_view path;
    std::span<const std::uint8_t> brotli;
  };

  // The table the build compiled in.
  static FrontendAssetTable compiled();
  explicit FrontendAssetTable(std::vector<Entry> entries) : entries_(std::move(entries)) {}

  void setup() override {}
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const override;
  void for_each(const std::function<void(std::string_view, std::span<const std::uint8_t>)>& visit) const override;
  std::vector<std::string> csp_hashes(std::string_view) const override { return {}; }

 private:
  std::vector<Entry> entries_;
};

// Decodes a brotli stream; nothing when it is damaged or incomplete.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> encoded);

}  // namespace zovrin::config
