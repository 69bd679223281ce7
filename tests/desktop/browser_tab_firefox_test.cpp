// The front tab of a real Firefox (firefox-esr) with a fresh profile, on
// local pages. One browser start for the whole story.
#include <fstream>
#include <string>
#include <vector>

#include "desktop/browser_tab_browsers.hpp"

namespace {

using browser_test::file_uri;
using browser_test::text;
using browser_test::fs::path;
using shell::desktop::browser_front_tab;

// The first run pages, updates, reports and checks a new profile would make
// or fetch, all off: the pages we give are all it shows.
constexpr const char* kPrefs = R"(user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("startup.homepage_welcome_url", "");
user_pref("startup.homepage_welcome_url.additional", "");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("trailhead.firstrun.didSeeAboutWelcome", true);
user_pref("browser.sessionstore.resume_from_crash", false);
user_pref("browser.tabs.warnOnClose", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("datareporting.healthreport.uploadEnabled", false);
user_pref("toolkit.telemetry.enabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("app.update.auto", false);
user_pref("app.update.enabled", false);
user_pref("app.normandy.enabled", false);
user_pref("extensions.update.enabled", false);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
)";

class BrowserTabFirefox : public browser_test::BrowserTest {
 protected:
  void start_firefox(const std::vector<path>& pages) {
    const path profile = dir_.path() / "profile";
    browser_test::fs::create_directories(profile);
    std::ofstream(profile / "user.js") << kPrefs;
    std::vector<std::string> argv{"firefox-esr", "-profile", profile.string(), "-no-remote"};
    for (const auto& p : pages) argv.push_back(file_uri(p));
    // Accessibility comes from the desktop's setting (org.a11y.Status), not
    // from a variable of the browser's own.
    start_browser(argv, {"MOZ_ENABLE_WAYLAND=0", "MOZ_CRASHREPORTER_DISABLE=1", "MOZ_HEADLESS", "GNOME_ACCESSIBILITY",
                         "NO_AT_BRIDGE"});
  }
};

TEST_F(BrowserTabFirefox, FrontTabOfARealFirefox) {
  // No browser yet: nothing to read, and that is no error.
  EXPECT_EQ(text(browser_front_tab()), "");

  // The first page's title has characters outside ASCII, markup and the
  // reply's own separator; it holds an iframe whose document has a title of
  // its own.
  const path first = page("first.html", R"(<!doctype html><html><head><meta charset="utf-8">
<title>Grüße ||| 東京 — «first» &amp; &lt;b&gt;</title></head>
<body><p>First page</p><iframe srcdoc="&lt;title&gt;Inner frame&lt;/title&gt;&lt;p&gt;inside"></iframe></body></html>)");
  const path second = page("second.html", R"(<!doctype html><html><head><meta charset="utf-8">
<title>Second tab</title></head><body><p>Second page</p></body></html>)");
  start_firefox({first, second});

  const std::string first_reply = file_uri(first) + "|||Grüße ||| 東京 — «first» & <b>";
  ASSERT_EQ(reply_once_it_is(first_reply), first_reply);

  // Firefox is asked for by name only.
  EXPECT_EQ(text(browser_front_tab({"Chromium", "Google Chrome", "Brave", "Microsoft Edge", "Vivaldi"})), "");
  EXPECT_EQ(text(browser_front_tab({"Vivaldi", "Firefox"})), first_reply);

  // Another program's window in front: Firefox's window is no longer the
  // active one, and its visible tab still answers.
  e2e::Child other;
  other.start({DESKTOP_FIXTURE, "--title", "Another program"}, true);
  browser_test::Look look(a11y_.address());
  bool inactive = false;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!inactive && std::chrono::steady_clock::now() < give_up) {
    auto frame = look.frame_of("Firefox");
    inactive = frame && !look.has_state(*frame, ATSPI_STATE_ACTIVE);
    if (!inactive) g_usleep(50000);
  }
  ASSERT_TRUE(inactive) << "Firefox's window stayed active";
  EXPECT_EQ(text(browser_front_tab()), first_reply);

  // Selecting the second tab changes the reply.
  auto tab = tab_once_it_shows(look, "Firefox", "Second tab");
  ASSERT_TRUE(tab);
  ASSERT_TRUE(look.act(*tab));
  const std::string second_reply = file_uri(second) + "|||Second tab";
  EXPECT_EQ(reply_once_it_is(second_reply), second_reply);
}

}  // namespace
