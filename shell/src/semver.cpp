/*
 * Parses version text of the form MAJOR.MINOR.PATCH with optional "-" pre-release and "+" build
 * parts into a SemVer, prints it back, and orders two versions. parse splits off the build part
 * first, then the pre-release part, then reads the three numbers through parse_number. Dotted
 * identifiers go through parse_identifiers. The ordering compares the numbers, then the
 * pre-release identifiers, and never looks at build metadata, so "1.0.0+a" and "1.0.0+b" compare
 * equal.
 */
#include "shell/semver.hpp"

#include <charconv>

namespace shell {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

// The checks run in order, so "" is reported as empty, "1a" as an invalid character and "01" as a
// leading zero. When from_chars runs, the text is all digits, so its only failure left is a value
// past 2^64 - 1.
Result<std::uint64_t> parse_number(std::string_view text, const char* what) {
  if (text.empty()) return make_error(std::string("empty ") + what + " number");
  for (char c : text)
    if (!is_digit(c)) return make_error(std::string("invalid character in ") + what + " number");
  if (text.size() > 1 && text[0] == '0') return make_error(std::string("leading zero in ") + what + " number");
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size())
    return make_error(std::string(what) + " number does not fit in 64 bits");
  return value;
}

// Empty text, or a leading, trailing or doubled dot, yields an empty part and is refused, as in
// "alpha..1". Only pre-release parts made of digits become numbers: "007" fails as a pre-release
// identifier for its leading zero, but is kept as text in build metadata.
Result<std::vector<SemVer::Identifier>> parse_identifiers(std::string_view text, bool pre) {
  const char* what = pre ? "pre-release" : "build metadata";
  std::vector<SemVer::Identifier> out;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    if (part.empty()) return make_error(std::string("empty identifier in ") + what);
    bool numeric = true;
    for (char c : part) {
      if (!is_ident_char(c)) return make_error(std::string("invalid character in ") + what);
      numeric = numeric && is_digit(c);
    }
    SemVer::Identifier id{std::string(part), false, 0};
    if (pre && numeric) {
      auto n = parse_number(part, what);
      if (!n) return Error{n.error()};
      id.numeric = true;
      id.number = *n;
    }
    out.push_back(std::move(id));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// Two numbers compare by value, so "2" sorts before "11", though the text would say otherwise. A
// number sorts before any text, and two texts compare byte by byte.
std::strong_ordering compare_identifiers(const SemVer::Identifier& a, const SemVer::Identifier& b) {
  if (a.numeric && b.numeric) return a.number <=> b.number;
  if (a.numeric != b.numeric) return a.numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  int c = a.text.compare(b.text);
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

// An empty list adds nothing, so a version with no pre-release part prints no '-'.
void append_identifiers(std::string& out, char lead, const std::vector<SemVer::Identifier>& ids) {
  if (ids.empty()) return;
  out += lead;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += '.';
    out += ids[i].text;
  }
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  if (text.empty()) return make_error("empty version text");
  std::string_view core = text;
  std::string_view pre, build;
  bool has_pre = false, has_build = false;
  // '+' is split off before '-' is searched for, so "1.0.0+build-5" keeps "build-5" as build
  // metadata. A bare "1.0.0-" sets has_pre with empty text, which parse_identifiers then refuses.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    has_build = true;
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    has_pre = true;
  }
  std::uint64_t nums[3];
  const char* names[3] = {"major", "minor", "patch"};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos))
      return make_error("expected a version of the form MAJOR.MINOR.PATCH");
    auto n = parse_number(core.substr(0, dot), names[i]);
    if (!n) return Error{n.error()};
    nums[i] = *n;
    core = dot == std::string_view::npos ? std::string_view{} : core.substr(dot + 1);
  }
  SemVer v(nums[0], nums[1], nums[2]);
  if (has_pre) {
    auto ids = parse_identifiers(pre, true);
    if (!ids) return Error{ids.error()};
    v.pre_ = std::move(*ids);
  }
  if (has_build) {
    auto ids = parse_identifiers(build, false);
    if (!ids) return Error{ids.error()};
    v.build_ = std::move(*ids);
  }
  return v;
}

std::string SemVer::to_string() const {
  std::string out = std::to_string(major_) + '.' + std::to_string(minor_) + '.' + std::to_string(patch_);
  append_identifiers(out, '-', pre_);
  append_identifiers(out, '+', build_);
  return out;
}

std::strong_ordering SemVer::operator<=>(const SemVer& other) const {
  if (auto c = major_ <=> other.major_; c != 0) return c;
  if (auto c = minor_ <=> other.minor_; c != 0) return c;
  if (auto c = patch_ <=> other.patch_; c != 0) return c;
  // At equal numbers, the version without a pre-release part is the greater: "1.0.0-rc" < "1.0.0".
  if (pre_.empty() != other.pre_.empty())
    return pre_.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  for (std::size_t i = 0; i < pre_.size() && i < other.pre_.size(); ++i)
    if (auto c = compare_identifiers(pre_[i], other.pre_[i]); c != 0) return c;
  // When every shared identifier is equal, the longer list is the greater: "alpha" < "alpha.1".
  return pre_.size() <=> other.pre_.size();
}

}  // namespace shell
