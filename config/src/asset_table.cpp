/*
 * Serves the frontend from brotli-compressed data linked into the program. compiled builds a
 * one-entry table from the linked symbols, and get decompresses anew on every lookup. for_each
 * hands out the compressed bytes as stored. brotli_decode streams the data through a 4096-byte
 * buffer.
 */
#include "zovrin/config/asset_table.hpp"

#include <brotli/decode.h>

extern "C" const unsigned char zovrin_index_html_br[];
extern "C" const unsigned char zovrin_index_html_br_end[];

namespace zovrin::config {

FrontendAssetTable FrontendAssetTable::compiled() {
  // The size is the distance between the start and end symbols.
  auto size = static_cast<std::size_t>(zovrin_index_html_br_end - zovrin_index_html_br);
  return FrontendAssetTable({Entry{"/index.html", {zovrin_index_html_br, size}}});
}

std::optional<std::vector<std::uint8_t>> FrontendAssetTable::get(std::string_view path) const {
  // Exact, linear match. A decode failure also returns nothing, just like an unknown path.
  for (const auto& entry : entries_)
    if (entry.path == path) return brotli_decode(entry.brotli);
  return std::nullopt;
}

void FrontendAssetTable::for_each(
    const std::function<void(std::string_view, std::span<const std::uint8_t>)>& visit) const {
  // The visitor receives compressed bytes, not decoded ones.
  for (const auto& entry : entries_) visit(entry.path, entry.brotli);
}

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> encoded) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::uint8_t buffer[4096];
  std::size_t available_in = encoded.size();
  const std::uint8_t* next_in = encoded.data();
  BrotliDecoderResult result;
  do {
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    // The loop repeats only while the decoder wants more output room. A truncated stream ends the
    // loop with NEEDS_MORE_INPUT and is rejected below.
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    // Appends only what this round wrote, up to next_out.
    out.insert(out.end(), buffer, next_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  // Destroyed before the result checks, so every path frees the decoder.
  BrotliDecoderDestroyInstance(state);
  // Trailing bytes after the end of the stream count as damage too.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

}  // namespace zovrin::config
