// The command channel across history and under load, in a real window:
// a document that the back/forward cache restores calls and hears events
// as before it left, without anything of another document reaching it or
// of it reaching another; and a page with a great many calls on their way
// at once has them all answered.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <map>
#include <sstream>

#include "harness.hpp"

using e2e::Harness;
using e2e::Json;

namespace {

const std::string version = "1.2.23";

std::string page_file(const std::string& name) {
  std::ifstream in(std::string(ZOVRIN_E2E_PAGES) + "/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Holds each "hold" call's answer until the test releases it by its tag.
class HoldComponent final : public shell::Component {
 public:
  std::string_view name() const override { return "test"; }
  shell::Result<void> initialize(shell::Application&) override { return {}; }
  bool handle(std::string_view command, shell::PageCall& call) override {
    if (command != "hold") return false;
    const Json& args = std::get<Json>(call.payload);
    held.insert_or_assign(args.value("tag", ""), std::move(call.reply));
    return true;
  }
  void release(const std::string& tag, const Json& value) {
    auto it = held.find(tag);
    ASSERT_NE(it, held.end()) << tag;
    std::move(it->second).resolve(value);
    held.erase(it);
  }
  std::map<std::string, shell::Reply> held;
};

// A page's expression as data: {ok: value} or {err: rejection}.
Json page(Harness& h, const std::string& expression) {
  auto r = h.call("try { return {ok: await (" + expression + ")}; } catch (e) { return {err: String(e)}; }");
  EXPECT_TRUE(r.ok) << expression << ": " << r.error;
  return r.value;
}

// Waits until `list` (a page global array) is not empty and returns it.
Json first_heard(Harness& h, const std::string& list) {
  Json got;
  EXPECT_TRUE(h.run_until([&] {
    got = h.call("return " + list + ";").value;
    return got.is_array() && !got.empty();
  })) << list;
  return got;
}

struct Trip {
  std::string name;
  std::string a, b;  // the document that goes into the cache, and the one shown meanwhile
};

void PrintTo(const Trip& trip, std::ostream* out) { *out << trip.name; }

const std::string https_page = std::string("https://") + ZOVRIN_WEB_HOST + "/cached/history.html";
const std::string local_page = e2e::local_url("/history.html");

class ChannelHistory : public ::testing::TestWithParam<Trip> {};

// Document A listens and leaves a call on its way; B is shown, listens with
// the same handler number on another event and leaves a call of its own;
// the history goes back to A, restored from the cache.
TEST_P(ChannelHistory, ADocumentRestoredFromTheCacheCallsAndHearsAsBeforeAndNothingCrosses) {
  const Trip& trip = GetParam();
  auto held = std::make_shared<HoldComponent>();
  Harness h({{{"/history.html", page_file("history.html")}}, true, {}, {held}, {{"test", "hold"}}});

  h.load(trip.a);
  const Json stamp = h.call("return stamp;").value;
  ASSERT_EQ(page(h, "__ZOVRIN__.event.listen('probe', (e) => heard.push(e.payload)).then(() => 1)"), (Json{{"ok", 1}}));
  h.call("hold('a'); return 1;");
  ASSERT_TRUE(h.run_until([&] { return held->held.count("a") == 1; }));

  h.load(trip.b);
  ASSERT_NE(h.call("return stamp;").value, stamp);
  ASSERT_EQ(page(h, "__ZOVRIN__.event.listen('other', (e) => other.push(e.payload)).then(() => 1)"), (Json{{"ok", 1}}));
  h.call("hold('b'); return 1;");
  ASSERT_TRUE(h.run_until([&] { return held->held.count("b") == 1; }));
  // A's answer and A's event while B is shown: neither reaches B, whose
  // handler number 1 listens to "other".
  held->release("a", "late for a");
  h.app().emit("probe", "while b is shown");
  h.app().emit("other", "for b");
  EXPECT_EQ(first_heard(h, "other"), Json::array({"for b"}));
  EXPECT_EQ(h.call("return {heard: heard, settled: settled};").value,
            (Json{{"heard", Json::array()}, {"settled", Json::array()}}));

  ASSERT_TRUE(h.until_loaded([&] { webkit_web_view_go_back(h.view()); }));
  ASSERT_EQ(h.call("return {href: location.href, stamp: stamp};").value, (Json{{"href", trip.a}, {"stamp", stamp}}))
      << "A was not restored from the back/forward cache";

  // Calls are answered, the one made as the page is shown too.
  EXPECT_EQ(page(h, "__ZOVRIN_NATIVE__.getVersion()"), (Json{{"ok", version}}));
  EXPECT_EQ(page(h, "shown"), (Json{{"ok", {{"ok", version}}}}));
  // B's answer, now that B has left, and B's event reach nothing here; A's
  // own listener hears the events sent from now on, from native code and
  // from the page.
  held->release("b", "late for b");
  h.app().emit("other", "for b again");
  h.app().emit("probe", "after back");
  EXPECT_EQ(first_heard(h, "heard"), Json::array({"after back"}));
  EXPECT_EQ(page(h, "__ZOVRIN__.event.emit('probe', 'from the page')"), (Json{{"ok", nullptr}}));
  EXPECT_TRUE(h.run_until([&] { return h.call("return heard.length;").value == 2; }));
  // A's own late answer came while A was away: it is dropped, as for any
  // document that has left.
  EXPECT_EQ(h.call("return {heard: heard, other: other, settled: settled};").value,
            (Json{{"heard", Json::array({"after back", "from the page"})},
                  {"other", Json::array()},
                  {"settled", Json::array()}}));
  // A call held now is answered into A.
  h.call("hold('a again'); return 1;");
  ASSERT_TRUE(h.run_until([&] { return held->held.count("a again") == 1; }));
  held->release("a again", "for a");
  EXPECT_EQ(first_heard(h, "settled"), Json::array({{{"tag", "a again"}, {"ok", "for a"}}}));
}

INSTANTIATE_TEST_SUITE_P(Trips, ChannelHistory,
                         ::testing::Values(Trip{"LocalContent", local_page + "?a", local_page + "?b"},
                                           Trip{"Https", https_page + "?a", https_page + "?b"},
                                           Trip{"LocalContentThenHttps", local_page + "?a", https_page + "?b"}),
                         [](const ::testing::TestParamInfo<Trip>& trip) { return trip.param.name; });

// Every call on its way costs the page's web process the same, however
// many others there are.
TEST(ChannelLoad, AHundredThousandCallsOnTheirWayAtOnceAreAllAnswered) {
  Harness h({{{"/page.html", "<!DOCTYPE html><html><body></body></html>"}}, false, {}});
  h.load(e2e::local_url("/page.html"));
  auto r = h.call(
      "const calls = [];"
      "for (let i = 0; i < 100000; i++) calls.push(__ZOVRIN_NATIVE__.getVersion());"
      "const answers = await Promise.all(calls);"
      "return answers.filter((a) => a === " +
      Json(version).dump() + ").length;");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, 100000);
}

}  // namespace
