// What a notification service receives for a page's notify(title, body):
// the body escaped for a service that reads body markup, and as given for
// one that does not; the title always as given. The service is
// python3-dbusmock's notification daemon on a session bus of the test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gio/gio.h>

#include <string>
#include <vector>

#include "harness.hpp"
#include "support/desktop_session.hpp"

using e2e::Child;
using e2e::Harness;
using e2e::Json;
using e2e::PrivateBus;
using ::testing::ElementsAre;

namespace {

struct Shown {
  std::string summary;
  std::string body;
  bool operator==(const Shown&) const = default;
};

void PrintTo(const Shown& s, std::ostream* out) { *out << Json{s.summary, s.body}.dump(); }

GDBusConnection* session() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error("no session bus: " + message);
  }
  return bus;
}

// The mock daemon, advertising `capabilities` (space-separated).
class MockDaemon {
 public:
  explicit MockDaemon(const std::string& capabilities) {
    const std::string parameters = Json{{"capabilities", capabilities}}.dump();
    mock_.start({"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon", "-p", parameters},
                 false);
    GDBusConnection* bus = session();
    bool up = false;
    for (int i = 0; i < 400 && !up; ++i) {
      // The mock object answers only once the template has loaded.
      GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                    "org.freedesktop.Notifications", "GetCapabilities", nullptr,
                                                    G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
      if (reply) {
        up = true;
        g_variant_unref(reply);
      } else {
        g_usleep(25000);
      }
    }
    g_object_unref(bus);
    if (!up) throw std::runtime_error("the mock notification daemon did not start");
  }

  // Summary and body of every Notify call the daemon has received.
  std::vector<Shown> shown() const {
    GDBusConnection* bus = session();
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                    "org.freedesktop.DBus.Mock", "GetCalls", nullptr, G_VARIANT_TYPE("(a(tsav))"),
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_object_unref(bus);
    std::vector<Shown> out;
    if (!reply) return out;
    GVariantIter* calls = nullptr;
    g_variant_get(reply, "(a(tsav))", &calls);
    guint64 when = 0;
    const gchar* method = nullptr;
    GVariantIter* args = nullptr;
    while (g_variant_iter_loop(calls, "(t&sav)", &when, &method, &args)) {
      if (std::string(method) != "Notify") continue;
      // app_name, replaces_id, app_icon, summary, body, ...
      std::vector<GVariant*> values;
      GVariant* value = nullptr;
      while ((value = g_variant_iter_next_value(args))) values.push_back(value);
      auto text = [&](std::size_t i) {
        GVariant* inner = g_variant_get_variant(values[i]);
        std::string s = g_variant_get_string(inner, nullptr);
        g_variant_unref(inner);
        return s;
      };
      if (values.size() >= 5) out.push_back({text(3), text(4)});
      for (auto* v : values) g_variant_unref(v);
    }
    g_variant_iter_free(calls);
    g_variant_unref(reply);
    return out;
  }

 private:
  Child mock_;
};

Json notify(Harness& h, const std::string& title, const std::string& body) {
  auto r = h.call("try { return {ok: await __ZOVRIN_NATIVE__.notify(" + Json(title).dump() + ", " +
                  Json(body).dump() + ")}; } catch (e) { return {err: e}; }");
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
    "&lt;b&gt;bold&lt;/b&gt; &amp; &lt;i&gt;it&apos;s&lt;/i&gt; &quot;q&quot; &lt;a href=&quot;x&quot;&gt;link&lt;/a&gt; "
    "1 &lt; 2 &amp;amp; &amp;#x41;";
// Line ends, a lone ampersand at the end and text beyond the BMP.
const std::string plain = "line 1\nline 2\r\n\xF0\x9F\x98\x80 &";
const std::string plain_escaped = "line 1\nline 2\r\n\xF0\x9F\x98\x80 &amp;";

e2e::Options local_page() { return {{{"/page.html", "<!DOCTYPE html><p>notify</p>"}}, false, {}}; }

TEST(NotificationMarkup, BodyIsEscapedForAServiceThatReadsMarkup) {
  PrivateBus bus;
  MockDaemon daemon("body body-markup actions");
  Harness h(local_page());
  h.load(e2e::local_url("/page.html"));
  EXPECT_EQ(notify(h, title, markup_like), (Json{{"ok", nullptr}}));
  EXPECT_EQ(notify(h, "plain", plain), (Json{{"ok", nullptr}}));
  EXPECT_THAT(wait_for(h, daemon, 2),
              ElementsAre(Shown{title, markup_like_escaped}, Shown{"plain", plain_escaped}));
}

TEST(NotificationMarkup, BodyIsSentAsGivenToAServiceWithoutMarkup) {
  PrivateBus bus;
  MockDaemon daemon("body actions");
  Harness h(local_page());
  h.load(e2e::local_url("/page.html"));
  EXPECT_EQ(notify(h, title, markup_like), (Json{{"ok", nullptr}}));
  EXPECT_EQ(notify(h, "plain", plain), (Json{{"ok", nullptr}}));
  EXPECT_THAT(wait_for(h, daemon, 2), ElementsAre(Shown{title, markup_like}, Shown{"plain", plain}));
}

}  // namespace
