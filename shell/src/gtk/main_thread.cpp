#include "shell/main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <thread>

namespace shell {
namespace {

std::atomic<std::thread::id> main_id{};

gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void adopt_main_thread() { main_id = std::this_thread::get_id(); }

bool on_main_thread() { return main_id.load() == std::this_thread::get_id(); }

void post(std::function<void()> task) {
  // An idle source on the default context: safe from any thread, and never
  // runs inside its caller.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), free_task);
}

void run_on_main(std::function<void()> task) {
  if (on_main_thread())
    task();
  else
    post(std::move(task));
}

}  // namespace shell
