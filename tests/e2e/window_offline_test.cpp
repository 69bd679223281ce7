// A first load of window main that fails for want of a network is tried
// again, in a real window and webview, until the page loads with its
// bridge: the test web server resets the first connections, as a network
// that is not up yet would, then serves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include "harness.hpp"

using e2e::Harness;
using e2e::Json;

namespace {

const std::string web_page = std::string("https://") + ZOVRIN_WEB_HOST + "/history.html";

int line_count(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  const std::string text = s.str();
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST(StartWithoutNetwork, AFirstLoadThatFailsForWantOfANetworkIsTriedAgainUntilItLoads) {
  char dir[] = "/tmp/zovrin-refused-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string refused = std::string(dir) + "/refused";
  setenv("WEB_SERVER_REFUSE_FIRST", "3", 1);
  setenv("WEB_SERVER_REFUSED_LOG", refused.c_str(), 1);
  e2e::Options options{{}, true, {}};
  options.main_url = web_page;
  Harness h(std::move(options));
  unsetenv("WEB_SERVER_REFUSE_FIRST");
  unsetenv("WEB_SERVER_REFUSED_LOG");

  // The first load has ended (the harness waits for it); it did not reach
  // the server.
  EXPECT_GE(line_count(refused), 1);
  ASSERT_TRUE(h.run_until(
      [&] {
        auto r = h.call("return typeof stamp;", "", 5);
        return r.ok && r.value == "number";
      },
      90))
      << "the page never loaded; connections refused: " << line_count(refused);
  EXPECT_EQ(line_count(refused), 3);
  EXPECT_EQ(h.call("return location.href;").value, web_page);
  auto r = h.call("return await __ZOVRIN_NATIVE__.getVersion();");
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, "1.2.23");
  std::remove(refused.c_str());
  rmdir(dir);
}

}  // namespace
