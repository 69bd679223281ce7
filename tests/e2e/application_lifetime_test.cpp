// Applications made one after another in one process: what one leaves on
// the session bus must not keep the next from registering there, whether
// it ended without its loop ever running (a host that drives the loop
// itself), its build failed half-way, or tasks of its own were still waiting.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "harness.hpp"
#include "shell/runtime.hpp"
#include "zovrin/updates.hpp"

namespace {

const char* plain_page = "<!DOCTYPE html><html><body><p>local</p></body></html>";

e2e::Options local_only() { return {{{"/page.html", plain_page}}, false, {}}; }

// Set up after the application has registered, and refusing.
class RefusingComponent final : public shell::Component {
 public:
  std::string_view name() const override { return "refusing"; }
  shell::Result<void> initialize(shell::Application&) override { return shell::Error{"refused on purpose"}; }
};

// The page answers in each application's own window.
void expect_a_working_window() {
  e2e::Harness h(local_only());
  h.load(e2e::local_url("/page.html"));
  auto r = h.call("return document.querySelector('p').textContent");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, "local");
}

TEST(ApplicationLifetime, OneAfterAnotherEachRegistersAndShowsItsWindow) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("application " + std::to_string(round + 1));
    expect_a_working_window();
  }
}

TEST(ApplicationLifetime, ABuildThatFailsAfterRegisteringLeavesTheNextFree) {
  e2e::Options refusing = local_only();
  refusing.components.push_back(std::make_shared<RefusingComponent>());
  try {
    e2e::Harness h(std::move(refusing));
    ADD_FAILURE() << "the build went through a component that refused";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "refused on purpose");
  }
  expect_a_working_window();
}

// The start-up checks wait for seconds, then hours: the application must
// not have to wait for them to end.
TEST(ApplicationLifetime, StartUpChecksOnTheirWayDoNotKeepTheApplication) {
  std::weak_ptr<shell::Application> ended;
  {
    e2e::Harness h(local_only());
    shell::spawn(zovrin::run_startup_checks(h.app().handle()));
    ended = h.app().handle();
  }
  EXPECT_TRUE(ended.expired()) << "the application outlived its last handle";
  expect_a_working_window();
}

}  // namespace
