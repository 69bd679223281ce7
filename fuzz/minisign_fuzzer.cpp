// The minisign key and signature parsers, and the trusted-comment check,
// must answer any bytes cleanly; a parsed pair is verified without a crash.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "shell/update/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  std::string key_text = in.ConsumeRandomLengthString();
  std::string comment = in.ConsumeRandomLengthString();
  std::string signature_text = in.ConsumeRemainingBytesAsString();
  auto key = shell::update::parse_public_key(key_text);
  auto signature = shell::update::parse_signature(signature_text);
  if (!key.ok() && key.error().empty()) __builtin_trap();
  if (!signature.ok() && signature.error().empty()) __builtin_trap();
  (void)shell::update::check_trusted_comment(comment, "zovrin.tar.gz", "1.2.24");
  if (key.ok() && signature.ok()) {
    std::array<std::uint8_t, 64> hash{};
    // Prehashed only: the legacy form would read a file.
    if (signature->prehashed) (void)shell::update::verify(*key, *signature, hash, "/nonexistent");
  }
  return 0;
}
