#include "zovrin/context_thread.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace zovrin {
namespace {

struct ContextJob {
  config::FrontendAssetTable assets;
  const config::ContextSources* sources;
  std::optional<config::AppContext> result;
  std::string error;  // why there is no result
};

void* context_thread_main(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  pthread_setname_np(pthread_self(), "zovrin-context");
  auto built = config::build_app_context(std::move(job->assets), *job->sources);
  if (auto* error = std::get_if<config::ContextError>(&built)) {
    // Reported by the waiting thread, in the one line the user sees.
    job->error = error->describe();
    return nullptr;
  }
  job->result.emplace(std::move(std::get<config::AppContext>(built)));
  return nullptr;
}

// A parser's text may hold line breaks; the message stays one line.
std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

[[noreturn]] void exit_101(const char* message, const char* detail) {
  if (detail)
    std::fprintf(stderr, "%s: %s\n", message, detail);
  else
    std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace

config::AppContext build_context_or_exit(config::FrontendAssetTable assets, const config::ContextSources& sources) {
  ContextJob job{std::move(assets), &sources, std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, context_thread_stack);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) exit_101("unable to create thread with 8MiB stack", std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!job.result)
    exit_101("failed to create the generated application context",
             job.error.empty() ? nullptr : one_line(job.error).c_str());
  return std::move(*job.result);
}

}  // namespace zovrin
