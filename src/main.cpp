#include <cstdio>
#include <cstdlib>
#include <new>

#include "zovrin/run.hpp"

#if !defined(__SANITIZE_ADDRESS__)
// An allocation that cannot be served ends the program at once with its size,
// rather than unwinding through start-up half-built.
void* operator new(std::size_t size) {
  if (void* p = std::malloc(size ? size : 1)) return p;
  std::fprintf(stderr, "memory allocation of %zu bytes failed\n", size);
  std::abort();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace zovrin {
int main() {
  run();
  return 0;
}
}  // namespace zovrin

int main() { return zovrin::main(); }
