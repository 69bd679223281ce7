#include "app_impl.hpp"
#include "shell/main_thread.hpp"
#include "shell/restart.hpp"

namespace shell {

// ---- Restart (for the updater) ---------------------------------------------

void request_restart(const AppHandle& app) {
  run_on_main([weak = std::weak_ptr<Application>(app)] {
    auto a = weak.lock();
    if (!a) return;
    auto* impl = a->internals();
    if (!impl) return;
    impl->exit_code = 0;
    g_application_quit(G_APPLICATION(impl->gtk_app));
  });
}

}  // namespace shell
