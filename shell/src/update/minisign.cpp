/*
 * Reads minisign public keys and signatures, each passed as Base64 of the whole file, and verifies
 * an update archive against them with libsodium's Ed25519 calls. parse_public_key and
 * parse_signature both split the decoded file into lines, require the untrusted-comment line, and
 * copy fixed-size fields out of a second Base64 line. verify checks that the key ids match, then
 * checks the archive signature and the global signature. The archive signature covers a
 * BLAKE2b-512 digest from Blake2b512 when prehashed, and otherwise the mapped file; the global
 * signature covers the signature plus the trusted comment. check_trusted_comment is then called to
 * tie that comment to the expected file name and version.
 */
#include "shell/update/minisign.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace shell::update {

namespace {

// The limit applies to the Base64 text of a whole key or signature file and is checked before
// decoding, so oversized input is rejected without allocating a buffer for it.
constexpr std::size_t max_file_text = 16 * 1024;

void init_sodium() {
  // sodium_init is safe to call again and from several threads.
  if (sodium_init() < 0) std::abort();
}

Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // Every 4 Base64 characters decode to at most 3 bytes, and the extra 3 cover a final partial
  // group. For example, 56 characters give a 45-byte buffer for at most 42 decoded bytes.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Requiring end to reach the end of the text rejects anything the decoder stopped at, such as a
  // stray newline. The null ignore argument means no character is skipped.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return Error{"invalid Base64"};
  out.resize(length);
  return out;
}

// The lines of a decoded minisign file; a final line break is optional.
Result<std::vector<std::string>> file_lines(std::string_view base64_file, std::size_t count, const char* what) {
  if (base64_file.size() > max_file_text) return Error{std::string("the ") + what + " is too long"};
  auto decoded = decode_base64(base64_file);
  if (!decoded) return Error{std::string("the ") + what + " is not Base64 text"};
  std::string text(decoded->begin(), decoded->end());
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A final line break adds no empty line because the loop stops once start passes the end. For
  // example, "a\nb\n" gives two lines, while "a\n\nb" gives three with an empty middle one.
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // Stripping a trailing carriage return makes files with CRLF endings split the same way as LF
    // files.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  if (lines.size() != count)
    return Error{std::string("the ") + what + " does not have " + std::to_string(count) + " lines"};
  if (!lines[0].starts_with("untrusted comment: "))
    return Error{std::string("the ") + what + " has no untrusted comment"};
  return lines;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view base64_file) {
  init_sodium();
  auto lines = file_lines(base64_file, 2, "public key");
  if (!lines) return Error{lines.error()};
  // By the offsets below, the second line holds 2 algorithm bytes, an 8-byte key id and a 32-byte
  // Ed25519 key, 42 bytes in all.
  auto bytes = decode_base64((*lines)[1]);
  if (!bytes || bytes->size() != 42) return Error{"the public key is not a minisign key"};
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return Error{"the public key's algorithm is not Ed25519"};
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

Result<Signature> parse_signature(std::string_view base64_file) {
  init_sodium();
  auto lines = file_lines(base64_file, 4, "signature");
  if (!lines) return Error{lines.error()};
  auto bytes = decode_base64((*lines)[1]);
  if (!bytes || bytes->size() != 74) return Error{"the signature is not a minisign signature"};
  Signature sig;
  // The two algorithm bytes decide how verify checks the archive: "Ed" signs the file itself,
  // while "ED" signs its 64-byte BLAKE2b digest.
  if ((*bytes)[0] == 'E' && (*bytes)[1] == 'd') {
    sig.prehashed = false;
  } else if ((*bytes)[0] == 'E' && (*bytes)[1] == 'D') {
    sig.prehashed = true;
  } else {
    return Error{"the signature's algorithm is not known"};
  }
  std::memcpy(sig.key_id.data(), bytes->data() + 2, 8);
  // The layout is 2 + 8 + 64 = 74 bytes: algorithm, key id, then the Ed25519 signature.
  std::memcpy(sig.signature.data(), bytes->data() + 10, 64);
  constexpr std::string_view prefix = "trusted comment: ";
  if (!(*lines)[2].starts_with(prefix)) return Error{"the signature has no trusted comment"};
  sig.trusted_comment = (*lines)[2].substr(prefix.size());
  // The fourth line is a bare 64-byte signature with no algorithm or key-id prefix.
  auto global = decode_base64((*lines)[3]);
  if (!global || global->size() != 64) return Error{"the signature's global signature is malformed"};
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

Blake2b512::Blake2b512() {
  // state_ is raw storage, and the assertion stops the build if libsodium's state would not fit in
  // it.
  static_assert(sizeof(crypto_generichash_state) <= sizeof(state_));
  init_sodium();
  // A null key with a 64-byte output gives unkeyed BLAKE2b-512, which is the digest that prehashed
  // signatures cover.
  crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_.data()), nullptr, 0, 64);
}

void Blake2b512::update(std::span<const std::uint8_t> bytes) {
  crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_.data()), bytes.data(), bytes.size());
}

// Finishing ends the hash state, so take the digest once, after the last update.
std::array<std::uint8_t, 64> Blake2b512::finish() {
  std::array<std::uint8_t, 64> out{};
  crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_.data()), out.data(), out.size());
  return out;
}

namespace {

// The legacy form signs the whole file; it is mapped, not read into memory.
bool verify_whole_file(const Signature& signature, const PublicKey& key, const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = false;
  if (fstat(fd, &st) == 0) {
    auto size = static_cast<std::size_t>(st.st_size);
    // mmap rejects a zero length, so an empty file is verified directly over zero bytes.
    if (size == 0) {
      ok = crypto_sign_verify_detached(signature.signature.data(), nullptr, 0, key.key.data()) == 0;
    } else {
      // If mmap fails, ok stays false and the file counts as unverified.
      void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (map != MAP_FAILED) {
        ok = crypto_sign_verify_detached(signature.signature.data(), static_cast<const unsigned char*>(map), size,
                                         key.key.data()) == 0;
        munmap(map, size);
      }
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

Result<void> verify(const PublicKey& key, const Signature& signature, const std::array<std::uint8_t, 64>& file_hash,
                    const std::filesystem::path& file) {
  init_sodium();
  // Differing key ids are reported on their own, before any signature is checked.
  if (key.key_id != signature.key_id) return Error{"the signature was made with another key (key ids differ)"};
  bool file_ok = signature.prehashed ? crypto_sign_verify_detached(signature.signature.data(), file_hash.data(),
                                                                   file_hash.size(), key.key.data()) == 0
                                     : verify_whole_file(signature, key, file);
  if (!file_ok) return Error{"the update archive's signature does not verify"};
  // The global signature covers the 64 archive-signature bytes followed by the trusted comment
  // text. Changing either one, such as the version the comment names, makes this check fail.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
    return Error{"the signature's trusted comment does not verify"};
  return {};
}

Result<void> check_trusted_comment(std::string_view comment, std::string_view file_name, std::string_view version) {
  bool file_seen = false, version_seen = false;
  std::size_t start = 0;
  // Fields are separated by tabs. The <= bound still visits an empty last field after a trailing
  // tab, and setting start to end + 1 past the size ends the loop. For example,
  // "timestamp:1\tfile:a.tar\tversion:2.0.0" yields three fields, and only the last two are
  // checked.
  while (start <= comment.size()) {
    auto end = comment.find('\t', start);
    if (end == std::string_view::npos) end = comment.size();
    auto field = comment.substr(start, end - start);
    if (field.starts_with("file:")) {
      // A second file: field is an error even when it repeats the expected value; other fields are
      // ignored.
      if (file_seen || field.substr(5) != file_name)
        return Error{"the signature's trusted comment names another file than " + std::string(file_name)};
      file_seen = true;
    } else if (field.starts_with("version:")) {
      if (version_seen || field.substr(8) != version)
        return Error{"the signature's trusted comment names another version than " + std::string(version)};
      version_seen = true;
    }
    start = end + 1;
  }
  if (!file_seen) return Error{"the signature's trusted comment does not name the archive's file"};
  if (!version_seen) return Error{"the signature's trusted comment does not name the release's version"};
  return {};
}

}  // namespace shell::update
