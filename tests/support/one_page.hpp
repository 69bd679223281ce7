/*
 * Serves the bytes of one page, copied in at construction, at /probe.html and nothing at any other
 * path. for_each visits no assets and csp_hashes gives no hashes for any page, so the provider
 * holds only that one page.
 */
#pragma once
// The application's own content for a probe program: one page, at
// /probe.html.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.hpp"

namespace e2e {

class OnePage final : public shell::AssetProvider {
 public:
  explicit OnePage(std::string_view page) : page_(page.begin(), page.end()) {}
  void setup() override {}
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const override {
    if (path != "/probe.html") return std::nullopt;
    return page_;
  }
  void for_each(const std::function<void(std::string_view, std::span<const std::uint8_t>)>&) const override {}
  std::vector<std::string> csp_hashes(std::string_view) const override { return {}; }

 private:
  std::vector<std::uint8_t> page_;
};

}  // namespace e2e
