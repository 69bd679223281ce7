// Admission must answer every key, label and URL text without crashing.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "zovrin/config/context.hpp"

namespace {

const zovrin::config::AppContext& context() {
  static const auto* ctx = new zovrin::config::AppContext(std::get<zovrin::config::AppContext>(
      zovrin::config::build_app_context(zovrin::config::FrontendAssetTable::compiled())));
  return *ctx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  bool local = in.ConsumeBool();
  std::string key = in.ConsumeRandomLengthString();
  std::string window = in.ConsumeRandomLengthString();
  std::string webview = in.ConsumeRandomLengthString();
  std::string url = in.ConsumeRemainingBytesAsString();
  auto origin = local ? shell::acl::CallOrigin::local_content() : shell::acl::CallOrigin::page(url);
  auto result = context().authority->resolve_access(key, window, webview, origin);
  if (result.ok()) {
    // Whatever was admitted must be a granted key, asked from window main.
    if (!context().authority->resolved().allowed.contains(key) || window != "main") std::abort();
  } else if (result.error() != "Command " + key + " not allowed by ACL") {
    std::abort();
  }
  return 0;
}
