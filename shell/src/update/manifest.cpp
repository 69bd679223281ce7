/*
 * Turns the text of a release manifest into a Manifest. It parses the JSON without exceptions,
 * then reads the required version, the optional notes and pub_date, and a url and signature for
 * each platform entry. Each step returns the first error it meets, so a Manifest comes back only
 * when every member checked is present and has the right type. platform_key gives the name of this
 * build's own entry, which callers look up in the platforms map.
 */
#include "shell/update/manifest.hpp"

#include <nlohmann/json.hpp>

namespace shell::update {

std::string_view platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

namespace {

// A missing optional member reads as an empty string, but a present member of another type is an
// error even when it is optional. For example, "notes": 5 fails, while no "notes" at all yields an
// empty string.
Result<std::string> text_member(const nlohmann::json& object, const char* key, bool required) {
  auto it = object.find(key);
  if (it == object.end()) {
    if (required) return Error{std::string("the release manifest has no \"") + key + "\""};
    return std::string();
  }
  if (!it->is_string()) return Error{std::string("the release manifest's \"") + key + "\" is not a string"};
  return it->get<std::string>();
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view text) {
  // The last argument turns off exceptions, so bad JSON yields a discarded value, which is checked
  // next.
  auto json = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (json.is_discarded()) return Error{"the release manifest is not valid JSON"};
  if (!json.is_object()) return Error{"the release manifest is not a JSON object"};
  Manifest out;
  auto version = text_member(json, "version", true);
  if (!version) return Error{version.error()};
  auto parsed = SemVer::parse(*version);
  if (!parsed) return Error{"the release manifest's version is not a semantic version: " + parsed.error()};
  out.version = *parsed;
  // The raw text is kept beside the parsed SemVer because download_and_install_update compares
  // this exact text with the signature's trusted comment.
  out.version_text = *version;
  auto notes = text_member(json, "notes", false);
  if (!notes) return Error{notes.error()};
  out.notes = *notes;
  auto date = text_member(json, "pub_date", false);
  if (!date) return Error{date.error()};
  out.pub_date = *date;
  auto platforms = json.find("platforms");
  if (platforms == json.end() || !platforms->is_object())
    return Error{"the release manifest has no \"platforms\" object"};
  // Every entry is validated, not only this build's, so one malformed entry rejects the whole
  // manifest.
  for (const auto& [key, entry] : platforms->items()) {
    if (!entry.is_object()) return Error{"the release manifest's platform " + key + " is not an object"};
    auto url = text_member(entry, "url", true);
    if (!url) return Error{url.error() + " for platform " + key};
    auto signature = text_member(entry, "signature", true);
    if (!signature) return Error{signature.error() + " for platform " + key};
    out.platforms.emplace(key, PlatformRelease{*url, *signature});
  }
  return out;
}

}  // namespace shell::update
