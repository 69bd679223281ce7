#pragma once
// Turning a tool's output bytes into text.
#include <string>
#include <string_view>

namespace shell::text {

// UTF-8 decoding that never fails: each maximal ill-formed subsequence
// becomes one U+FFFD, as the Unicode standard recommends.
std::string decode_utf8_lossy(std::string_view bytes);

// Removes every leading and trailing character with the Unicode
// White_Space property. `utf8` must be valid UTF-8.
std::string_view trim_white_space(std::string_view utf8);

bool is_white_space(char32_t c) noexcept;

}  // namespace shell::text
