// What a notification service receives for a page's notify(title, body):
// the body escaped for a service that reads body markup, and as given for
// one that does not; the title always as given. The service is
// python3-dbusmock's notification daemon on a session bus of the test's own.
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.hpp"
#include "support/desktop_session.hpp"
#include "support/notification_mock.hpp"

using e2e::Harness;
using e2e::Json;
using e2e::PrivateBus;
using e2e::Shown;
using MockDaemon = e2e::NotificationMock;
using ::testing::ElementsAre;

namespace {

Json notify(Harness& h, const std::string& title, const std::string& body) {
  auto r = h.call("try { return {ok: await __ZOVRIN_NATIVE__.notify(" + Json(title).dump() + ", " + Json(body).dump() +
                  ")}; } catch (e) { return {err: e}; }");
  EXPECT_TRUE(r.ok) << r.error;
  return r.value;
}

// Waits, letting the main loop turn, until the daemon has `count` calls.
std::vector<Shown> wait_for(Harness& h, const MockDaemon& daemon, std::size_t count) {
  std::vector<Shown> shown;
  h.run_until(
      [&] {
        shown = daemon.shown();
        return shown.size() >= count;
      },
      20);
  return shown;
}

const std::string title = "<b>Title</b> & \"co\" <";
const std::string markup_like = "<b>bold</b> & <i>it's</i> \"q\" <a href=\"x\">link</a> 1 < 2 &amp; &#x41;";
const std::string markup_like_escaped =
    "&lt;b&gt;bold&lt;/b&gt; &amp; &lt;i&gt;it&apos;s&lt;/i&gt; &quot;q&quot; &lt;a "
    "href=&quot;x&quot;&gt;link&lt;/a&gt; "
    "1 &lt; 2 &amp;amp; &amp;#x41;";
// Line ends, a lone ampersand at the end and text beyond the BMP.
const std::string plain = "line 1\nline 2\r\n\xF0\x9F\x98\x80 &";
const std::string plain_escaped = "line 1\nline 2\r\n\xF0\x9F\x98\x80 &amp;";

e2e::Options local_page() { return {{{"/page.html", "<!DOCTYPE html><p>notify</p>"}}, false, {}}; }

TEST(NotificationMarkup, BodyIsEscapedForAServiceThatReadsMarkup) {
  if (e2e::ran_in_own_process()) return;
  PrivateBus bus;
  MockDaemon daemon("body body-markup actions");
  Harness h(local_page());
  h.load(e2e::local_url("/page.html"));
  EXPECT_EQ(notify(h, title, markup_like), (Json{{"ok", nullptr}}));
  EXPECT_EQ(notify(h, "plain", plain), (Json{{"ok", nullptr}}));
  EXPECT_THAT(wait_for(h, daemon, 2), ElementsAre(Shown{title, markup_like_escaped}, Shown{"plain", plain_escaped}));
}

TEST(NotificationMarkup, BodyIsSentAsGivenToAServiceWithoutMarkup) {
  if (e2e::ran_in_own_process()) return;
  PrivateBus bus;
  MockDaemon daemon("body actions");
  Harness h(local_page());
  h.load(e2e::local_url("/page.html"));
  EXPECT_EQ(notify(h, title, markup_like), (Json{{"ok", nullptr}}));
  EXPECT_EQ(notify(h, "plain", plain), (Json{{"ok", nullptr}}));
  EXPECT_THAT(wait_for(h, daemon, 2), ElementsAre(Shown{title, markup_like}, Shown{"plain", plain}));
}

}  // namespace
