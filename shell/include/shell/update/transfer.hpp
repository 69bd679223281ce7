#pragma once
// HTTPS requests of the updater: libcurl's multi interface on one transfer
// thread of the updater's own, so that a slow or stalled server holds no
// thread of the run time. Only https:// addresses are fetched, also across
// redirects.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.hpp"
#include "shell/runtime.hpp"

namespace shell::update {

struct Transport {
  std::string ca_file;  // PEM certificates to trust instead of the system's
};

// How long and how large one request may be.
struct Bounds {
  std::uint64_t low_speed_seconds = 60;  // under 1 byte/s this long ends the request
  std::uint64_t seconds = 60;            // the whole request, when min_rate is 0
  // When not 0, the whole request gets `seconds` plus its declared length
  // (or max_bytes while none is declared) divided by this many bytes/s.
  std::uint64_t min_rate = 0;
  std::uint64_t max_bytes = 1 << 20;  // a longer body is refused
};

// The whole-request time `bounds` give a body of `length` (nullopt: none
// declared), in whole seconds (rounded up).
std::uint64_t time_limit_seconds(const Bounds& bounds, std::optional<std::uint64_t> length);

bool is_https(std::string_view url);

// A "Content-Length" value: unsigned 64-bit decimal, a leading "+" allowed.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// GET `url` within `bounds`. A failed request, a status outside 200-299 or
// a declared length over max_bytes fails before `on_chunk` is called; then
// every received piece of the body goes to `on_chunk` with the declared
// length, in order, one call at a time, on the transfer thread. `on_chunk`
// returning false stops the transfer with an error. The awaiting coroutine
// resumes on its own executor, after the last call of `on_chunk`.
using ChunkSink = std::function<bool(std::string_view chunk, std::optional<std::uint64_t> total)>;
Task<Result<void>> get(std::string url, Transport transport, Bounds bounds, ChunkSink on_chunk);

// GET `url` into memory, at most bounds.max_bytes.
Task<Result<std::string>> get_text(std::string url, Transport transport, Bounds bounds);

}  // namespace shell::update
