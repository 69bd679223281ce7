#pragma once
// minisign keys and signatures (the published file format): Ed25519 over the
// file ("Ed") or over its BLAKE2b-512 hash ("ED"), plus a global signature
// over the signature and its trusted comment.
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell::update {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED"
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Both take the Base64 text of the whole file (as settings and manifests
// carry them); any bytes give a value or an error, never a crash.
Result<PublicKey> parse_public_key(std::string_view base64_file);
Result<Signature> parse_signature(std::string_view base64_file);

// BLAKE2b-512 of a byte stream, fed in pieces.
class Blake2b512 {
 public:
  Blake2b512();
  void update(std::span<const std::uint8_t> bytes);
  std::array<std::uint8_t, 64> finish();

 private:
  alignas(64) std::array<std::uint8_t, 384> state_{};
};

// Checks key id, the signature over the file (given by its BLAKE2b-512
// hash, or read from `file` for the legacy "Ed" form) and the global
// signature over the trusted comment.
Result<void> verify(const PublicKey& key, const Signature& signature, const std::array<std::uint8_t, 64>& file_hash,
                    const std::filesystem::path& file);

// Our release tooling writes the trusted comment as tab-separated
// "key:value" fields, among them "file:NAME" and "version:VERSION".
// Both must match, or an older signed archive could be replayed.
Result<void> check_trusted_comment(std::string_view comment, std::string_view file_name, std::string_view version);

}  // namespace shell::update
