#pragma once
// The one way to reach the GTK main thread from elsewhere.
#include <functional>

namespace shell {

// Marks the calling thread as the main (GTK) thread.
void adopt_main_thread();
bool on_main_thread();
// Runs `task` on the main thread's loop: later, even when called from it.
void post(std::function<void()> task);
// Runs `task` now when on the main thread, else posts it.
void run_on_main(std::function<void()> task);

}  // namespace shell
