// A refused navigation when no thread can be started for its hand-off: the
// real policy in a real window, with thread creation made to fail for real
// on the main thread (a seccomp filter). A program of its own: the filter
// cannot be lifted again.
#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "zovrin/window.hpp"

using e2e::Harness;
using e2e::Json;

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t this_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t this_arch = AUDIT_ARCH_AARCH64;
#endif

constexpr std::uint32_t field(std::size_t offset) { return static_cast<std::uint32_t>(offset); }

// From here on the calling thread cannot start threads, as under a process
// limit: clone3 is said not to exist, so the C library falls back to clone,
// and clone of a thread fails with EAGAIN. Processes still start, and other
// threads are not affected.
void forbid_new_threads_on_this_thread() {
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, field(offsetof(seccomp_data, arch))),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, this_arch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, field(offsetof(seccomp_data, nr))),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      // The flags' low half (little-endian).
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, field(offsetof(seccomp_data, args))),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
  ASSERT_EQ(prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), 0);
  ASSERT_EQ(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter), 0) << errno;
}

const char* page = "<!DOCTYPE html><html><body><p>local</p></body></html>";

// Each way a refused address reaches the policy: a main-frame load judged
// as it starts, an address the webview cannot load, judged at once, and a
// request for a new window. Each is refused, nothing is handed off, the
// process goes on, and the next page call is answered.
TEST(NavigationWithoutThreads, ARefusedAddressIsDroppedAndTheWindowGoesOn) {
  std::vector<std::string> asked;
  e2e::Options options{{{"/page.html", page}}, false, [&](std::string_view url) {
                         if (url.starts_with(e2e::local_url("/"))) return true;
                         bool allowed = zovrin::allow_navigation(url);
                         asked.emplace_back(url);
                         return allowed;
                       }};
  Harness h(options);
  h.load(e2e::local_url("/page.html"));
  const std::string record = h.temp_dir() + "/record";

  ASSERT_NO_FATAL_FAILURE(forbid_new_threads_on_this_thread());
  bool started = true;
  try {
    std::thread([] {}).join();
  } catch (const std::system_error&) {
    started = false;
  }
  ASSERT_FALSE(started) << "threads can still be started here";

  struct Case {
    std::string script;
    std::string address;
  };
  const std::vector<Case> cases = {
      {"location.href = 'https://elsewhere.example/x'; return 1;", "https://elsewhere.example/x"},
      {"location.href = 'mailto:someone@example.com'; return 1;", "mailto:someone@example.com"},
      {"return window.open('https://elsewhere.example/w') === null;", "https://elsewhere.example/w"}};
  for (const auto& c : cases) {
    asked.clear();
    auto r = h.call(c.script);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_TRUE(h.run_until([&] { return !asked.empty(); })) << c.address;
    EXPECT_EQ(asked, std::vector<std::string>{c.address});
    EXPECT_EQ(h.call("return location.href;").value, e2e::local_url("/page.html")) << c.address;
  }
  auto version = h.call("try { return {ok: await __ZOVRIN_NATIVE__.getVersion()}; } catch (e) { return {err: e}; }");
  ASSERT_TRUE(version.ok) << version.error;
  EXPECT_EQ(version.value, (Json{{"ok", "1.2.23"}}));
  EXPECT_FALSE(e2e::read_record(record).has_value());
  EXPECT_EQ(h.app().window_labels(), std::vector<std::string>{"main"});
}

}  // namespace
