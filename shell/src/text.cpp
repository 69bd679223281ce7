/*
 * Repairs and trims UTF-8 text. sequence_length checks the front of a view and gives the length of
 * a well-formed sequence there, or its ill-formed prefix negated. decode_utf8_lossy copies runs of
 * valid sequences and puts one replacement per ill-formed prefix. trim_white_space pairs it with
 * decode_at to drop white-space code points at both ends, stopping at any ill-formed byte.
 */
#include "shell/text.hpp"

#include <cstdint>

namespace shell::text {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The length of the well-formed sequence at the front of `s`, or of its
// longest ill-formed prefix negated (at least 1).
int sequence_length(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  int need;
  // lo and hi bound only the second byte and are reset after it. E0 needs A0..BF there, which
  // refuses overlong forms, and F4 stops at 8F so the result stays at or below U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Bytes 80..C1 and F5..FF cannot lead a sequence, so one byte is replaced.
    return -1;
  }
  for (int i = 1; i < need; ++i) {
    // -i counts the lead and the valid continuations before byte i. "E2 82" at the end of input
    // gives -2, so both bytes become one replacement.
    if (static_cast<std::size_t>(i) >= s.size()) return -i;
    const auto b = static_cast<unsigned char>(s[static_cast<std::size_t>(i)]);
    if (b < lo || b > hi) return -i;
    lo = 0x80;
    hi = 0xBF;
  }
  return need;
}

char32_t decode_at(std::string_view s, std::size_t pos, std::size_t len) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  // The mask keeps the lead byte's payload bits for its length, and each continuation adds six
  // bits. For "C3 A9": (0x03 << 6) | 0x29 = 0xE9.
  char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1Fu) : len == 3 ? (b0 & 0x0Fu) : (b0 & 0x07u);
  for (std::size_t i = 1; i < len; ++i) c = (c << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3Fu);
  return c;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // Copy a run of well-formed sequences at once.
    std::size_t run = pos;
    int len;
    while (run < bytes.size() && (len = sequence_length(bytes.substr(run))) > 0) run += static_cast<std::size_t>(len);
    out.append(bytes.substr(pos, run - pos));
    if (run == bytes.size()) break;
    out.append(replacement);
    // The prefix is at least one byte long, so pos always moves forward.
    pos = run + static_cast<std::size_t>(-sequence_length(bytes.substr(run)));
  }
  return out;
}

bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view utf8) {
  std::size_t begin = 0;
  while (begin < utf8.size()) {
    const int len = sequence_length(utf8.substr(begin));
    const auto n = static_cast<std::size_t>(len > 0 ? len : 1);
    if (len <= 0 || !is_white_space(decode_at(utf8, begin, n))) break;
    begin += n;
  }
  std::size_t end = utf8.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80) --start;
    const int len = sequence_length(utf8.substr(start, end - start));
    if (len <= 0 || static_cast<std::size_t>(len) != end - start ||
        !is_white_space(decode_at(utf8, start, end - start)))
      break;
    end = start;
  }
  return utf8.substr(begin, end - begin);
}

}  // namespace shell::text
