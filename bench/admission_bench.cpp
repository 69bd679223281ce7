// Cost of the access check run on every page call.
#include <benchmark/benchmark.h>

#include "zovrin/config/build_settings.hpp"
#include "zovrin/config/context.hpp"

namespace {

using shell::acl::CallOrigin;

const zovrin::config::AppContext& context() {
  static const auto ctx = std::get<zovrin::config::AppContext>(
      zovrin::config::build_app_context(zovrin::config::FrontendAssetTable::compiled()));
  return ctx;
}

const std::string& dashboard() {
  static const std::string url = "https://" + std::string(zovrin::config::settings::web_host) + "/dashboard?tab=1";
  return url;
}

// Each benchmark times resolve_access for one fixed key, window and origin, passing the same
// window name as both window arguments; DoNotOptimize keeps the result from being discarded as
// unused.
void run(benchmark::State& state, std::string_view key, std::string_view window, const CallOrigin& origin) {
  // The context is built once, on the first call to context(), as a function-local static and then
  // shared by every benchmark, so building it is never part of a timed loop; std::get throws if
  // build_app_context gives something other than an AppContext.
  const auto& authority = *context().authority;
  for (auto _ : state) {
    auto r = authority.resolve_access(key, window, window, origin);
    benchmark::DoNotOptimize(r);
  }
}

void BM_AdmittedLocal(benchmark::State& s) { run(s, "type_text", "main", CallOrigin::local_content()); }
void BM_AdmittedRemote(benchmark::State& s) {
  run(s, "plugin:window|is_visible", "main", CallOrigin::page(dashboard()));
}
// Against the local call on "type_text" and "main", each of the last three cases changes one
// input: the origin, the window, or the key.
void BM_RefusedOrigin(benchmark::State& s) { run(s, "type_text", "main", CallOrigin::page("https://evil.example/")); }
void BM_RefusedWindow(benchmark::State& s) { run(s, "type_text", "other", CallOrigin::page(dashboard())); }
void BM_UnknownKey(benchmark::State& s) { run(s, "plugin:shell|execute", "main", CallOrigin::page(dashboard())); }

BENCHMARK(BM_AdmittedLocal);
BENCHMARK(BM_AdmittedRemote);
BENCHMARK(BM_RefusedOrigin);
BENCHMARK(BM_RefusedWindow);
BENCHMARK(BM_UnknownKey);

}  // namespace

BENCHMARK_MAIN();
