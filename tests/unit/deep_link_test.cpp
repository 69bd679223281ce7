#include "zovrin/deep_link.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shell/deep_links.hpp"

using zovrin::DeepLinkAction;
using zovrin::plan_deep_link;

namespace {

std::string list(std::initializer_list<std::string> addresses) { return nlohmann::json(addresses).dump(); }

struct Case {
  std::string address;
  DeepLinkAction::Kind kind;
  std::string text;
};

TEST(DeepLinkPlan, SignInLinksAndNavigationPaths) {
  using K = DeepLinkAction::Kind;
  const std::vector<Case> cases = {
      {"zovrin://auth?token=abc", K::sign_in, R"(window.__ZOVRIN_HANDLE_AUTH_DEEP_LINK__("zovrin://auth?token=abc"))"},
      {"zovrin://authorize/x", K::sign_in, R"(window.__ZOVRIN_HANDLE_AUTH_DEEP_LINK__("zovrin://authorize/x"))"},
      {"zovrin://AUTH?token=1", K::navigate, "/AUTH"},
      {"zovrin://settings/profile?tab=2#top", K::navigate, "/settings/profile"},
      {"zovrin://", K::navigate, "/"},
      {"zovrin:foo", K::navigate, "/foo"},
      {"zovrin://auth\"</script>\u2028", K::sign_in,
       "window.__ZOVRIN_HANDLE_AUTH_DEEP_LINK__(\"zovrin://auth\\\"</script>\\u2028\")"},
  };
  for (const auto& c : cases) {
    auto actions = plan_deep_link(list({c.address}));
    ASSERT_EQ(actions.size(), 1u) << c.address;
    EXPECT_EQ(actions[0].kind, c.kind) << c.address;
    EXPECT_EQ(actions[0].text, c.text) << c.address;
  }
}

TEST(DeepLinkPlan, HandlesEveryAddressInOrderAndIgnoresOtherPayloads) {
  auto actions = plan_deep_link(list({"zovrin://a/b", "zovrin://auth?error=x", "zovrin://c"}));
  ASSERT_EQ(actions.size(), 3u);
  EXPECT_EQ(actions[0].text, "/a/b");
  EXPECT_EQ(actions[1].kind, DeepLinkAction::Kind::sign_in);
  EXPECT_EQ(actions[2].text, "/c");
  for (const char* payload : {"", "null", "\"zovrin://a\"", "{\"a\":1}", "[1]", "[\"zovrin://a\", 2]", "[", "\xff"})
    EXPECT_TRUE(plan_deep_link(payload).empty()) << payload;
  // An address that no longer parses is skipped; the rest still count.
  auto partly = plan_deep_link(list({"not an address", "zovrin://ok"}));
  ASSERT_EQ(partly.size(), 1u);
  EXPECT_EQ(partly[0].text, "/ok");
}

TEST(DeepLinkAddresses, KeepsTheConfiguredSchemesInTheParsersForm) {
  EXPECT_THAT(shell::deep_link_addresses({"--flag", "ZOVRIN://AUTH?token=1", "https://x.example/", "zovrin:foo",
                                          "zovrinx://a", "", "zovrin://a b"},
                                         {"zovrin"}),
              ::testing::ElementsAre("zovrin://AUTH?token=1", "zovrin:foo", "zovrin://a%20b"));
}

}  // namespace
