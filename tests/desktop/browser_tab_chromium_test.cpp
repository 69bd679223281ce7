// The front tab of a real Chromium (Debian's chromium) started with its page
// accessibility forced, on local pages. Skipped where chromium is not
// installed: the package is large and the Firefox test covers the common path.
#include <glib.h>

#include <string>
#include <vector>

#include "desktop/browser_tab_browsers.hpp"

namespace {

using browser_test::file_uri;
using browser_test::text;

class BrowserTabChromium : public browser_test::BrowserTest {
 protected:
  bool installed() {
    gchar* found = g_find_program_in_path("chromium");
    g_free(found);
    return found != nullptr;
  }

  void start_chromium(const std::vector<browser_test::fs::path>& pages) {
    // No sandbox: it needs user namespaces that test containers often lack
    // (and it refuses to start as root without this).
    std::vector<std::string> argv{"chromium",
                                  "--no-sandbox",
                                  "--user-data-dir=" + (dir_.path() / "chromium-profile").string(),
                                  "--no-first-run",
                                  "--no-default-browser-check",
                                  "--disable-gpu",
                                  "--disable-dev-shm-usage",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--password-store=basic",
                                  "--ozone-platform=x11",
                                  "--force-renderer-accessibility"};
    for (const auto& p : pages) argv.push_back(file_uri(p));
    start_browser(argv, {"ACCESSIBILITY_ENABLED"});
  }
};

TEST_F(BrowserTabChromium, FrontTabOfARealChromium) {
  if (!installed()) GTEST_SKIP() << "chromium is not installed";

  const auto titled = page("titled.html", R"(<!doctype html><html><head><meta charset="utf-8">
<title>Chromium ||| Grüße — 東京</title></head><body><p>Titled page</p></body></html>)");
  const auto untitled = page("untitled.html", "<!doctype html><p>A page without a title</p>");
  start_chromium({titled, untitled});

  // Firefox, asked first, is not running: Chromium answers.
  const std::string titled_reply = file_uri(titled) + "|||Chromium ||| Grüße — 東京";
  ASSERT_EQ(reply_once_it_is(titled_reply), titled_reply);

  // A page without a title: its name in the window's, as the tab shows it.
  browser_test::Look look(a11y_.address());
  auto tab = tab_once_it_shows(look, "Chromium", "untitled.html");
  ASSERT_TRUE(tab);
  ASSERT_TRUE(look.act(*tab));
  const std::string untitled_reply = file_uri(untitled) + "|||untitled.html";
  EXPECT_EQ(reply_once_it_is(untitled_reply), untitled_reply);
}

}  // namespace
