// Lossy UTF-8 decoding and white-space trimming of tool output.
#include "shell/text.hpp"

#include <gtest/gtest.h>

namespace shell::text {
namespace {

TEST(DecodeUtf8Lossy, OneReplacementPerMaximalBadSubsequence) {
  const std::string fffd = "\uFFFD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "café € 😀"},
      {"\xFF", fffd},
      {"a\x80z", "a" + fffd + "z"},
      {"\xC3(", fffd + "("},
      {"\xC0\xAF", fffd + fffd},                        // overlong lead bytes are never valid
      {"\xE2\x82", fffd},                               // truncated at the end: one
      {"\xE2\x82z", fffd + "z"},                        // truncated before a letter: one
      {"\xF0\x9F\x98", fffd},                           // truncated four-byte sequence
      {"\xED\xA0\x80", fffd + fffd + fffd},             // a surrogate: each byte
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xE0\x80\x80", fffd + fffd + fffd},             // overlong three-byte form
      {"\xF8\x88\x80\x80\x80", fffd + fffd + fffd + fffd + fffd},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(decode_utf8_lossy(bytes), text) << bytes;
}

TEST(TrimWhiteSpace, RemovesOnlyWhiteSpaceAtBothEnds) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {" \t\n", ""},
      {"  Finder\n", "Finder"},
      {"\u00A0Finder\u3000", "Finder"},
      {"\u0085\u1680\u2000\u2005\u200A\u2028\u2029\u202F\u205Fx", "x"},
      {"a \n b", "a \n b"},
      {"\u200Bx\uFEFF", "\u200Bx\uFEFF"},  // zero width space and BOM are not White_Space
      {"\u00A0", ""},
      {"\u00C5", "\u00C5"},  // shares the continuation byte of U+0085 and U+00A0
      {"\u2003\u2003", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_white_space(in), out) << in;
}

}  // namespace
}  // namespace shell::text
