#include "zovrin/run.hpp"

#include <cstdio>

#include "zovrin/context_thread.hpp"

namespace zovrin {

void run() {
  auto context = build_context_or_exit(config::FrontendAssetTable::compiled());
  // The desktop window is built on this context by the shell; until the
  // shell exists the program stops here and says so.
  std::fprintf(stderr, "%s %s: application context ready (%zu command keys); the desktop window is not built yet\n",
               context.config.product_name.value_or("").c_str(), context.package_info.version.to_string().c_str(),
               context.authority->resolved().allowed.size());
}

}  // namespace zovrin
