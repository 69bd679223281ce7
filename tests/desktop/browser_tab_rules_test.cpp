// The front-tab reader's rules for names and titles, and what it answers
// when the session has no accessibility bus or no session bus at all.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "shell/desktop/browser_tab.hpp"
#include "support/desktop_session.hpp"

namespace {

using shell::desktop::application_is;
using shell::desktop::browser_front_tab;
using shell::desktop::title_from_window_name;

TEST(BrowserTabRules, BrowsersAreAskedFirefoxFirstThenTheChromiumFamily) {
  EXPECT_EQ(shell::desktop::browser_names(),
            (std::vector<std::string>{"Firefox", "Chromium", "Google Chrome", "Brave", "Microsoft Edge", "Vivaldi"}));
}

TEST(BrowserTabRules, ApplicationNames) {
  struct Case {
    const char* application;
    const char* browser;
    bool is;
  };
  const Case cases[] = {
      {"Firefox", "Firefox", true},
      {"firefox", "Firefox", true},
      {"Google Chrome", "Google Chrome", true},
      {"Google Chrome Beta", "Google Chrome", true},  // release channels
      {"Brave Browser", "Brave", true},
      {"Microsoft Edge Dev", "Microsoft Edge", true},
      {"Firefoxy", "Firefox", false},  // a longer word is another program
      {"Chrome", "Google Chrome", false},
      {"Google", "Google Chrome", false},
      {"Mozilla Firefox", "Firefox", false},
      {"", "Firefox", false},
      {"Firefox", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(application_is(c.application, c.browser), c.is) << c.application << " / " << c.browser;
}

TEST(BrowserTabRules, TitleFromWindowName) {
  struct Case {
    const char* window;
    const char* title;
  };
  const Case cases[] = {
      {"untitled.html - Chromium", "untitled.html"},
      {"Page — Mozilla Firefox", "Page"},
      {"A - B - Google Chrome", "A - B"},  // the last part is the browser's
      {"A — B - Brave", "A — B"},
      {"Mozilla Firefox", ""},  // the browser's name alone: no page title
      {"", ""},
      {"Grüße ||| 東京 — Mozilla Firefox", "Grüße ||| 東京"},
      {"dash-in-name - Vivaldi", "dash-in-name"},  // a separator needs its spaces
  };
  for (const Case& c : cases) EXPECT_EQ(title_from_window_name(c.window), c.title) << c.window;
}

TEST(BrowserTabBus, NoSessionBusIsAnError) {
  ::unsetenv("AT_SPI_BUS_ADDRESS");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zovrin-no-bus", 1);
  auto reply = browser_front_tab();
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().rfind("cannot reach the session bus: ", 0), 0u) << reply.error();
}

// A session without the accessibility bus launcher: accessibility is off and
// no browser can expose a tab.
TEST(BrowserTabBus, NoAccessibilityBusIsNoTab) {
  ::unsetenv("AT_SPI_BUS_ADDRESS");
  e2e::PrivateBus bus;
  auto reply = browser_front_tab();
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(*reply, "");
}

TEST(BrowserTabBus, UnreachableAccessibilityBusIsNoTab) {
  e2e::PrivateBus bus;
  ::setenv("AT_SPI_BUS_ADDRESS", ("unix:path=" + (bus.dir() / "no-such-socket").string()).c_str(), 1);
  auto reply = browser_front_tab();
  ::unsetenv("AT_SPI_BUS_ADDRESS");
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(*reply, "");
}

}  // namespace
