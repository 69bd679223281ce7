#pragma once
// Text as X properties and desktop entries hold it, made UTF-8, and the
// form names are compared in when case does not count.
#include <glib.h>

#include <string>
#include <string_view>
#include <vector>

namespace shell::desktop::text {

inline std::string make_valid(std::string_view bytes) {
  if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return std::string(bytes);
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out = valid;
  g_free(valid);
  return out;
}

// ICCCM's STRING is ISO 8859-1.
inline std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return out;
}

// Many programs put UTF-8 where ISO 8859-1 belongs; text that is valid
// UTF-8 is taken as such.
inline std::string guess_utf8(std::string_view bytes) {
  if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return std::string(bytes);
  return latin1_to_utf8(bytes);
}

// Compatibility-composed and case-folded.
inline std::string fold(std::string_view s) {
  const std::string valid = make_valid(s);
  gchar* normal = g_utf8_normalize(valid.c_str(), static_cast<gssize>(valid.size()), G_NORMALIZE_ALL_COMPOSE);
  gchar* folded = g_utf8_casefold(normal ? normal : valid.c_str(), -1);
  std::string out = folded;
  g_free(folded);
  g_free(normal);
  return out;
}

// The words of valid UTF-8 text, split at white space.
inline std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::string word;
  for (const char* p = s.data(); p < s.data() + s.size(); p = g_utf8_next_char(p)) {
    const char* next = g_utf8_next_char(p);
    if (g_unichar_isspace(g_utf8_get_char(p))) {
      if (!word.empty()) out.push_back(std::move(word));
      word.clear();
    } else {
      word.append(p, static_cast<std::size_t>(next - p));
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

}  // namespace shell::desktop::text
