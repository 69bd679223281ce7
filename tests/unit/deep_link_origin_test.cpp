// Which committed documents of window main may be handed deep links: the
// access table decides, local content included.
#include <gtest/gtest.h>

#include <string>

#include "zovrin/config/build_settings.hpp"
#include "zovrin/config/context.hpp"
#include "zovrin/deep_link.hpp"

namespace {

using zovrin::config::AppContext;
namespace settings = zovrin::config::settings;

const shell::acl::RuntimeAuthority& authority() {
  static const AppContext ctx =
      std::get<AppContext>(zovrin::config::build_app_context(zovrin::config::FrontendAssetTable::compiled()));
  return *ctx.authority;
}

TEST(DeepLinkOrigin, TheAccessTableDecidesForTheCommittedDocument) {
  const std::string web(settings::web_host), second(settings::second_host), signin(settings::signin_host);
  struct Case {
    std::string url;
    bool admitted;
  };
  const Case cases[] = {
      {"app://localhost/index.html", true},
      {"https://" + web + "/dashboard?x=1#f", true},
      {"https://" + web + ":443/dashboard", true},
      {"https://" + second + "/", true},
      {"https://" + signin + "/__/auth/handler", true},
      // Origins the navigation policy lets stay in the window, but the table refuses.
      {"http://localhost:5173/", false},
      {"http://localhost/", false},
      {"https://" + web + ":8443/dashboard", false},
      {"https://" + signin + ":8443/", false},
      {"about:blank", false},
      // Neither.
      {"http://" + web + "/dashboard", false},
      {"https://" + web + ".evil.example/", false},
      {"https://evil." + web + "/", false},
      {"app://elsewhere/index.html", false},
      {"data:text/html,x", false},
      // Nothing committed yet, or an address the parser would read short.
      {"", false},
      {std::string("app://localhost/") + '\0' + "https://" + web + "/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(zovrin::deep_link_admitted(authority(), c.url), c.admitted) << c.url;
}

}  // namespace
