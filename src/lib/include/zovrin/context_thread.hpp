#pragma once
#include <cstddef>

#include "zovrin/config/context.hpp"

namespace zovrin {

inline constexpr std::size_t context_thread_stack = 8 * 1024 * 1024;

// Builds the application context on a thread of its own with an 8 MiB
// stack and waits for it. Does not return when the thread cannot start or
// the context cannot be built: it writes the reason on standard error and
// ends the process with status 101.
config::AppContext build_context_or_exit(config::FrontendAssetTable assets,
                                         const config::ContextSources& sources = config::ContextSources::compiled());

}  // namespace zovrin
