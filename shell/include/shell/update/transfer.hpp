#pragma once
// HTTPS requests of the updater (libcurl). Only https:// addresses are
// fetched, also across redirects.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell::update {

struct Transport {
  std::string ca_file;  // PEM certificates to trust instead of the system's
};

bool is_https(std::string_view url);

// A "Content-Length" value: unsigned 64-bit decimal, a leading "+" allowed.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// GET `url`. A failed request or a status outside 200-299 fails before
// `on_chunk` is called; then every received piece of the body goes to
// `on_chunk` with the declared length, in order. `on_chunk` returning
// false stops the transfer with an error.
using ChunkSink = std::function<bool(std::string_view chunk, std::optional<std::uint64_t> total)>;
Result<void> get(const std::string& url, const Transport& transport, const ChunkSink& on_chunk);

// GET `url` into memory, at most `limit` bytes.
Result<std::string> get_text(const std::string& url, const Transport& transport, std::size_t limit);

}  // namespace shell::update
