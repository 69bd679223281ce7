// Sign-in tokens and in-app paths from deep links reach only a page whose
// origin the access table admits, though every deep link shows the window.
// Pages come from real origins: the test web server behind the test proxy,
// or the application's own content.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "harness.hpp"
#include "zovrin/deep_link.hpp"

using e2e::Harness;
using e2e::Json;

namespace {

const std::string web_host = ZOVRIN_WEB_HOST;
const std::string token_link = "zovrin://auth/callback?token=SECRET";
const std::string navigate_link = "zovrin://settings/profile?tab=2#top";

std::string page() {
  std::ifstream in(std::string(ZOVRIN_E2E_PAGES) + "/deep_link.html");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool visible(Harness& h) { return h.app().get_window("main")->is_visible(); }

// What the page's callbacks have been handed so far. Script evaluated in the
// page runs in order, so any delivery sent before this has run by now.
Json received(Harness& h) {
  auto r = h.call("return {auth, paths};");
  return r.ok ? r.value : Json(r.error);
}

const Json nothing = {{"auth", Json::array()}, {"paths", Json::array()}};
const Json everything = {{"auth", Json::array({{{"token", "SECRET"}}})}, {"paths", Json::array({"/settings/profile"})}};

// Loads the page at `url`, checks that it holds the main frame, and waits
// until its listener has been registered or refused; returns the channel's
// answer to the page.
std::string open_page(Harness& h, const std::string& url) {
  h.load(url);
  EXPECT_EQ(h.call("return location.href;").value, url);
  auto channel = h.call("return await window.channel;");
  EXPECT_TRUE(channel.ok) << channel.error;
  return channel.value.is_string() ? channel.value.get<std::string>() : channel.value.dump();
}

struct Origin {
  const char* name;
  // The page's address, given the test web server's plain HTTP port.
  std::string (*url)(int http_port);
  bool admitted;
};

void PrintTo(const Origin& origin, std::ostream* out) { *out << origin.name; }

class DeepLinkOrigin : public ::testing::TestWithParam<Origin> {};

TEST_P(DeepLinkOrigin, TheHandlerShowsTheWindowAndHandsOverOnlyToAnAdmittedPage) {
  Harness h({{{"/deep_link.html", page()}}, true, {}});
  const std::string url = GetParam().url(h.http_port());
  EXPECT_EQ(open_page(h, url), GetParam().admitted ? "admitted" : "Command get_version not allowed by ACL");

  h.app().get_window("main")->hide();
  ASSERT_FALSE(visible(h));
  zovrin::handle_deep_link(h.app(), Json::array({token_link, navigate_link}).dump());
  EXPECT_TRUE(visible(h));
  EXPECT_EQ(received(h), GetParam().admitted ? everything : nothing) << url;
}

INSTANTIATE_TEST_SUITE_P(
    Origins, DeepLinkOrigin,
    ::testing::Values(
        Origin{"Localhost", [](int port) { return "http://localhost:" + std::to_string(port) + "/deep_link.html"; },
               false},
        Origin{"WebHostOnPort8443", [](int) { return "https://" + web_host + ":8443/deep_link.html"; }, false},
        Origin{"WebHost", [](int) { return "https://" + web_host + "/dashboard/deep_link.html"; }, true},
        Origin{"SignInHost", [](int) { return std::string("https://" ZOVRIN_SIGNIN_HOST "/deep_link.html"); }, true},
        Origin{"LocalContent", [](int) { return e2e::local_url("/deep_link.html"); }, true}),
    [](const ::testing::TestParamInfo<Origin>& origin) { return std::string(origin.param.name); });

// Starts the real program with `address` while this process keeps its loop
// turning; the program hands the launch over to this one and ends once it
// has been handled. Its exit status, or -1.
int launch_later(Harness& h, const std::string& address) {
  struct Launch {
    std::atomic<bool> done{false};
    std::atomic<int> status{-1};
  };
  auto launch = std::make_shared<Launch>();
  std::thread([launch, address] {
    int raw = std::system(("'" ZOVRIN_EXE "' '" + address + "'").c_str());
    launch->status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    launch->done = true;
  }).detach();
  if (!h.run_until([&] { return launch->done.load(); }, 60)) return -1;
  return launch->status;
}

// As the program runs: the deep links arrive in a later launch of the real
// executable, over the session bus.
TEST(DeepLinkLaunch, ALaterLaunchHandsTheTokenOnlyToAnAdmittedPage) {
  Harness h({{{"/deep_link.html", page()}}, true, {}, {}, {}, true});
  const std::string refused[] = {"http://localhost:" + std::to_string(h.http_port()) + "/deep_link.html",
                                 "https://" + web_host + ":8443/deep_link.html"};
  for (const auto& url : refused) {
    EXPECT_EQ(open_page(h, url), "Command get_version not allowed by ACL");
    h.app().get_window("main")->hide();
    for (const auto& link : {token_link, navigate_link}) EXPECT_EQ(launch_later(h, link), 0) << link;
    EXPECT_TRUE(visible(h)) << url;
    EXPECT_EQ(received(h), nothing) << url;
  }

  EXPECT_EQ(open_page(h, "https://" + web_host + "/dashboard/deep_link.html"), "admitted");
  h.app().get_window("main")->hide();
  for (const auto& link : {token_link, navigate_link}) EXPECT_EQ(launch_later(h, link), 0) << link;
  EXPECT_TRUE(visible(h));
  EXPECT_EQ(received(h), everything);
}

}  // namespace
