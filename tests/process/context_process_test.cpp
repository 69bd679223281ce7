// Start-up failures of the context, seen from outside a real process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

struct Outcome {
  int status;
  std::string output;
};

// Runs `command` through the shell and reads its output until fread returns 0, so `output` holds
// everything written before the pipe closed. Appending " 2>&1" sends error text into the same
// stream.
Outcome run(const std::string& command) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  int raw = pclose(pipe);
  // pclose gives a wait status: the exit code when the command exited normally, otherwise -1 (for
  // example, when a signal ended it).
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, output};
}

TEST(ContextStartup, GoodValuesBuildTheContext) {
  auto r = run(std::string(CONTEXT_PROBE) + " ok");
  EXPECT_EQ(r.status, 0) << r.output;
  // An exact match, so any extra line such as a warning fails the test.
  EXPECT_EQ(r.output, "ok 155\n");
}

TEST(ContextStartup, AValueThatDoesNotParseEndsTheProcessWith101) {
  struct Case {
    const char* what;
    const char* says;
  };
  // Each case is the probe argument to run and a fragment that the parser's error text must
  // contain.
  const Case cases[] = {{"version", "version '1.2'"}, {"window", "unclosed '['"}, {"origin", "Bad Host"}};
  for (const auto& c : cases) {
    auto r = run(std::string(CONTEXT_PROBE) + " " + c.what);
    EXPECT_EQ(r.status, 101) << c.what << ": " << r.output;
    // One line: what failed, the parser's text, where the assembly met it.
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << c.what << ": " << r.output;
    EXPECT_THAT(r.output, ::testing::StartsWith("failed to create the generated application context: "
                                                "a result held an error: "))
        << c.what;
    EXPECT_THAT(r.output, ::testing::HasSubstr(c.says)) << c.what;
    // The line must end with "(at …config/src/context.cpp:LINE)", optionally followed by
    // ":COLUMN", just before the newline.
    EXPECT_THAT(r.output, ::testing::ContainsRegex("\\(at [^ ]*config/src/context\\.cpp:[0-9]+(:[0-9]+)?\\)\n$"))
        << c.what;
  }
}

TEST(ContextStartup, AThreadThatCannotStartEndsTheProcessWith101) {
  auto r = run(std::string(CONTEXT_PROBE) + " thread");
  EXPECT_EQ(r.status, 101) << r.output;
  EXPECT_EQ(r.output, "unable to create thread with 8MiB stack: Resource temporarily unavailable\n");
}

}  // namespace
