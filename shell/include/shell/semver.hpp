#pragma once
// Semantic versions (semver.org 2.0.0): parse, precedence, display.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace shell {

class SemVer {
 public:
  // One dot-separated identifier of the pre-release or build part.
  struct Identifier {
    std::string text;
    bool numeric = false;
    std::uint64_t number = 0;
    bool operator==(const Identifier& other) const { return text == other.text; }
  };

  SemVer() = default;
  SemVer(std::uint64_t major, std::uint64_t minor, std::uint64_t patch) : major_(major), minor_(minor), patch_(patch) {}

  // Strict form: MAJOR.MINOR.PATCH[-PRE][+BUILD], no leading zeros in
  // numbers, no surrounding blanks.
  static Result<SemVer> parse(std::string_view text);

  std::uint64_t major() const { return major_; }
  std::uint64_t minor() const { return minor_; }
  std::uint64_t patch() const { return patch_; }
  const std::vector<Identifier>& pre_release() const { return pre_; }
  const std::vector<Identifier>& build() const { return build_; }

  std::string to_string() const;

  // Precedence: build metadata is ignored, a pre-release sorts before its
  // release, identifiers compare numerically or in ASCII order.
  std::strong_ordering operator<=>(const SemVer& other) const;
  bool operator==(const SemVer& other) const { return (*this <=> other) == 0; }
  // Same precedence and the same build metadata.
  bool identical(const SemVer& other) const { return *this == other && build_ == other.build_; }

 private:
  std::uint64_t major_ = 0, minor_ = 0, patch_ = 0;
  std::vector<Identifier> pre_, build_;
};

}  // namespace shell
