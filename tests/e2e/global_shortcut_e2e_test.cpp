// Global shortcuts a page registers through its API, in a real window under
// the virtual display, with real key presses (xdotool, XTest) and another X
// client (grab_probe) that tries the same keys. Runs alone: it grabs keys
// on the display and holds the product's name on the session bus.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>

#include "harness.hpp"

using e2e::Harness;
using e2e::Json;

namespace {

const char* page =
    "<!DOCTYPE html><html><body><script>"
    "window.presses = [];"
    "window.reg = (s) => __ZOVRIN__.globalShortcut.register(s, (e) => presses.push(e));"
    "</script></body></html>";
const char* other_page =
    "<!DOCTYPE html><html><body><script>"
    "window.presses = [];"
    "window.reg = (s) => __ZOVRIN__.globalShortcut.register(s, (e) => presses.push(e));"
    "</script><p>other</p></body></html>";

// The options, in order: the two local pages, no web server, the default policy, components and
// extra commands, and as_program true. That last one makes this process take the session bus name
// and the toggle key grab, which is why these tests run alone.
std::unique_ptr<Harness> start() {
  auto h = std::make_unique<Harness>(
      e2e::Options{{{"/page.html", page}, {"/other.html", other_page}}, false, {}, {}, {}, true});
  h->load(e2e::local_url("/page.html"));
  return h;
}

// The call's value, or {"err": text} when it was rejected.
Json settle(Harness& h, const std::string& expression) {
  // The try/await wrapper turns a rejected promise into a resolved {err: e}, so the harness call
  // itself still succeeds. The test then compares whole objects built by ok() and err(). For
  // example, reg('J') comes back as {"err": "the shortcut J needs ..."}. The EXPECT only catches a
  // timeout or a script error.
  auto r = h.call("try { return {ok: await (" + expression + ")}; } catch (e) { return {err: e}; }");
  EXPECT_TRUE(r.ok) << r.error;
  return r.value;
}
Json ok(const Json& value) { return Json{{"ok", value}}; }
Json err(const std::string& text) { return Json{{"err", text}}; }

// What another client finds when it tries the combination: "held" or "free".
std::string probe(Harness& h, const std::string& combo) {
  // The probe runs through the shell with its "try" verb. run_shell strips trailing line ends, so
  // the reply can be compared as the exact word "held" or "free".
  return e2e::run_shell(h, std::string("'") + GRAB_PROBE + "' try " + combo);
}

// xdotool sends a press and a release through XTest. run_shell waits for it while turning the main
// loop, so the application handles the keys while the tool is still running.
void press(Harness& h, const std::string& combo) { e2e::run_shell(h, "xdotool key " + combo); }

// If the call fails, .value is JSON null, and size() of null is 0, so the run_until waits keep
// polling instead of throwing.
Json presses(Harness& h) { return h.call("return presses;").value; }

Json event(const std::string& shortcut, const std::string& state) {
  return Json{{"shortcut", shortcut}, {"state", state}};
}

// Another application that holds a combination until it is let go.
class Holder {
 public:
  // The child reads in[0] as stdin and writes out[1] as stdout. The parent keeps in[1] and reads
  // one line from out[0], which blocks until the probe reports its grab. If the child exits early,
  // the parent sees end of file instead. The parent closes out[1] so that end of file can arrive.
  // If a pipe cannot be made, no child starts and said() stays empty.
  explicit Holder(const std::string& combo) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      execl(GRAB_PROBE, GRAB_PROBE, "hold", combo.c_str(), static_cast<char*>(nullptr));
      // Reached only when execl fails. _exit keeps the forked copy from running the parent's exit
      // handlers.
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') said_ += c;
    close(out[0]);
  }
  // Closing the child's stdin is the only release this class sends. waitpid then blocks until the
  // probe has exited.
  ~Holder() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  const std::string& said() const { return said_; }

 private:
  // -1 means no child was started, so the destructor skips waitpid.
  int pid_ = -1;
  int stdin_ = -1;
  std::string said_;
};

TEST(PageShortcuts, APressReachesTheHandlerUntilThePageUnregistersIt) {
  auto h = start();
  EXPECT_EQ(settle(*h, "reg('Ctrl+Alt+J')"), ok(nullptr));
  // The lookup in another order and case finds the registration, so shortcuts are compared after
  // normalising their spelling.
  EXPECT_EQ(settle(*h, "__ZOVRIN__.globalShortcut.isRegistered('alt+ctrl+j')"), ok(true));
  EXPECT_EQ(settle(*h, "__ZOVRIN__.globalShortcut.isRegistered('Ctrl+Alt+H')"), ok(false));
  EXPECT_EQ(probe(*h, "ctrl+alt+j"), "held");

  press(*h, "ctrl+alt+j");
  ASSERT_TRUE(h->run_until([&] { return presses(*h).size() >= 2; }));
  // One key stroke gives two events, pressed then released. Each names the shortcut as it was
  // registered, not as it was typed.
  EXPECT_EQ(presses(*h), Json::array({event("Ctrl+Alt+J", "pressed"), event("Ctrl+Alt+J", "released")}));

  // Any spelling of the same keys names it.
  EXPECT_EQ(settle(*h, "__ZOVRIN__.globalShortcut.unregister('Alt+Control+j')"), ok(nullptr));
  EXPECT_EQ(settle(*h, "__ZOVRIN__.globalShortcut.isRegistered('Ctrl+Alt+J')"), ok(false));
  EXPECT_EQ(probe(*h, "ctrl+alt+j"), "free");

  // Key events arrive in order: once the later shortcut has been heard, the
  // released one would have been too.
  EXPECT_EQ(settle(*h, "reg('Ctrl+Alt+H')"), ok(nullptr));
  // Empties the record. The call's result is ignored.
  h->call("presses.length = 0; return 0;");
  press(*h, "ctrl+alt+j");
  press(*h, "ctrl+alt+h");
  // Only the first two events are awaited. Because events arrive in order, any event from the
  // freed J would have come before H's pair.
  ASSERT_TRUE(h->run_until([&] { return presses(*h).size() >= 2; }));
  EXPECT_EQ(presses(*h), Json::array({event("Ctrl+Alt+H", "pressed"), event("Ctrl+Alt+H", "released")}));
}

TEST(PageShortcuts, ADocumentsShortcutsGoWithIt) {
  auto h = start();
  struct Case {
    const char* name;
    std::function<void()> leave;
    // True when leaving replaces the document, which must give up every shortcut it registered.
    bool document_changes;
  };
  const std::vector<Case> cases = {
      {"same-document navigation", [&] { h->call("location.hash = '#later'; return 0;"); }, false},
      {"reload", [&] { ASSERT_TRUE(h->until_loaded([&] { webkit_web_view_reload(h->view()); })); }, true},
      {"navigation", [&] { h->load(e2e::local_url("/other.html")); }, true},
      {"navigation back", [&] { h->load(e2e::local_url("/page.html")); }, true},
  };
  // Each case starts with nothing registered. Either the previous case changed the document, or
  // the one case that keeps its document unregisters both shortcuts at its end.
  for (const auto& c : cases) {
    ASSERT_EQ(settle(*h, "reg('Ctrl+Alt+J')"), ok(nullptr)) << c.name;
    ASSERT_EQ(settle(*h, "reg('Super+F8')"), ok(nullptr)) << c.name;
    ASSERT_EQ(probe(*h, "ctrl+alt+j"), "held") << c.name;
    c.leave();
    const std::string expected = c.document_changes ? "free" : "held";
    EXPECT_EQ(probe(*h, "ctrl+alt+j"), expected) << c.name;
    EXPECT_EQ(probe(*h, "super+F8"), expected) << c.name;
    EXPECT_EQ(settle(*h, "__ZOVRIN__.globalShortcut.isRegistered('Ctrl+Alt+J')"), ok(!c.document_changes)) << c.name;
    if (!c.document_changes) {
      // Still this document's: it still hears them.
      press(*h, "ctrl+alt+j");
      // presses was never cleared, but only the first case keeps its document, so the array is
      // still empty when this case runs.
      ASSERT_TRUE(h->run_until([&] { return presses(*h).size() >= 2; })) << c.name;
      EXPECT_EQ(settle(*h, "__ZOVRIN__.globalShortcut.unregister('Ctrl+Alt+J')"), ok(nullptr));
      EXPECT_EQ(settle(*h, "__ZOVRIN__.globalShortcut.unregister('Super+F8')"), ok(nullptr));
    }
  }
  // The window goes, and its document with it.
  ASSERT_EQ(settle(*h, "reg('Ctrl+Alt+J')"), ok(nullptr));
  ASSERT_EQ(probe(*h, "ctrl+alt+j"), "held");
  // The window is destroyed outright. The wait for an empty label list confirms the document is
  // gone before the probe runs.
  gtk_widget_destroy(GTK_WIDGET(h->app().get_window("main")->gtk_window()));
  ASSERT_TRUE(h->run_until([&] { return h->app().window_labels().empty(); }));
  EXPECT_EQ(probe(*h, "ctrl+alt+j"), "free");
}

// The application's toggle holds K with Super+Shift: a page's shortcut on
// the same key still hears each of its own presses and releases.
TEST(PageShortcuts, AShortcutOnTheTogglesKeyHearsEveryPressAndRelease) {
  auto h = start();
  ASSERT_EQ(settle(*h, "reg('Ctrl+Alt+K')"), ok(nullptr));
  press(*h, "ctrl+alt+k");
  press(*h, "ctrl+alt+k");
  // Ctrl+Alt+K is a grab separate from the toggle's Super+Shift+K. Two strokes must give four
  // events in strict alternation.
  ASSERT_TRUE(h->run_until([&] { return presses(*h).size() >= 4; }));
  const Json down = event("Ctrl+Alt+K", "pressed"), up = event("Ctrl+Alt+K", "released");
  EXPECT_EQ(presses(*h), Json::array({down, up, down, up}));
}

bool visible(Harness& h) { return h.app().get_window("main")->is_visible(); }

TEST(PageShortcuts, TheApplicationsToggleStaysItsOwn) {
  auto h = start();
  // Each spelling, including the Command and CMD aliases, names the toggle. isRegistered says true
  // because the application holds it, yet register and unregister both refuse the page.
  for (const std::string spelling : {"Super+Shift+K", "shift+super+k", "Command+Shift+K", "CMD+SHIFT+k"}) {
    EXPECT_EQ(settle(*h, "reg('" + spelling + "')"),
              err("the shortcut " + spelling + " is reserved by the application"));
    EXPECT_EQ(settle(*h, "__ZOVRIN__.globalShortcut.isRegistered('" + spelling + "')"), ok(true)) << spelling;
    EXPECT_EQ(settle(*h, "__ZOVRIN__.globalShortcut.unregister('" + spelling + "')"),
              err("the shortcut " + spelling + " is not registered by this page"));
  }
  ASSERT_TRUE(visible(*h));
  press(*h, "super+shift+k");
  ASSERT_TRUE(h->run_until([&] { return !visible(*h); }));
  press(*h, "super+shift+k");
  ASSERT_TRUE(h->run_until([&] { return visible(*h); }));
  // The toggle hid and then showed the window without delivering anything to the page's handler.
  EXPECT_EQ(presses(*h), Json::array());
  // A reload gives the page's shortcuts up, never the application's.
  ASSERT_TRUE(h->until_loaded([&] { webkit_web_view_reload(h->view()); }));
  EXPECT_EQ(probe(*h, "super+shift+k"), "held");
}

TEST(PageShortcuts, RefusedCallsSayWhy) {
  auto h = start();
  const std::string cmd = "plugin:global-shortcut|register";
  const std::string invalid = "invalid args `shortcut` for command `" + cmd + "`: ";
  // Missing keys and wrong types are each reported for the first argument at fault. The reply
  // names the argument and the full command.
  const std::string invalid_handler = "invalid args `handler` for command `" + cmd + "`: ";
  const std::string needs = " needs Ctrl, Alt or Super: it would take that key from every application";
  struct Case {
    std::string call;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"__ZOVRIN__.core.invoke('" + cmd + "', {handler: 1})",
       invalid + "command " + cmd + " missing required key shortcut"},
      {"__ZOVRIN__.core.invoke('" + cmd + "', {shortcut: 5, handler: 1})",
       invalid + "invalid type: integer `5`, expected a string"},
      {"__ZOVRIN__.core.invoke('" + cmd + "', {shortcut: 'Ctrl+Alt+J'})",
       invalid_handler + "command " + cmd + " missing required key handler"},
      {"__ZOVRIN__.core.invoke('" + cmd + "', {shortcut: 'Ctrl+Alt+J', handler: 'x'})",
       invalid_handler + "invalid type: string \"x\", expected a callback id"},
      {"__ZOVRIN__.core.invoke('plugin:global-shortcut|is_registered', {})",
       "invalid args `shortcut` for command `plugin:global-shortcut|is_registered`: command "
       "plugin:global-shortcut|is_registered missing required key shortcut"},
      {"reg('Ctrl+Alt+Nope')", "unknown key 'Nope' in shortcut Ctrl+Alt+Nope"},
      {"reg('Hyper+J')", "unknown modifier 'Hyper' in shortcut Hyper+J"},
      {"reg('J')", "the shortcut J" + needs},
      {"reg('Shift+J')", "the shortcut Shift+J" + needs},
      {"__ZOVRIN__.globalShortcut.unregister('Ctrl+Alt+G')", "the shortcut Ctrl+Alt+G is not registered by this page"},
      {"reg('Ctrl+Alt+J').then(() => reg('alt+ctrl+j'))", "the shortcut alt+ctrl+j is already registered"},
  };
  // Every case runs on the same page. In the last case, the first reg succeeds and the second
  // spelling is refused as a duplicate.
  for (const auto& c : cases) EXPECT_EQ(settle(*h, c.call), err(c.error)) << c.call;

  // Held by another X client: the grab's own refusal.
  Holder other("ctrl+alt+l");
  // The grab must exist before the page tries, so the refusal has to come from the display server.
  ASSERT_EQ(other.said(), "held by me");
  EXPECT_EQ(settle(*h, "reg('Ctrl+Alt+L')"), err("the shortcut Ctrl+Alt+L is already taken by another application"));
  // A refused registration leaves nothing behind.
  EXPECT_EQ(settle(*h, "__ZOVRIN__.globalShortcut.isRegistered('Ctrl+Alt+L')"), ok(false));
}

}  // namespace
