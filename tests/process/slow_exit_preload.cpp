// Preloaded into the program by the quit test: the process's exit handlers
// last seconds, as a slow library finaliser can make them, so that a worker
// which must never run beside them would do so for sure.
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

namespace {

__attribute__((constructor)) void arm() {
  // The program's own children (the page's processes) exit at their pace.
  ::unsetenv("LD_PRELOAD");
  const char text[] = "slow exit armed\n";
  (void)!::write(2, text, sizeof text - 1);
}

__attribute__((destructor)) void linger() {
  timespec left{4, 0};
  while (::nanosleep(&left, &left) != 0) {
  }
}

}  // namespace
