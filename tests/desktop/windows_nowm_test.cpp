// Windows and applications on a display without a window manager (input
// focus, top-level windows), windows of the test's own for title encodings,
// client lists that name windows which no longer exist, and a window
// manager that has ended.
#include <signal.h>

#include <cstring>

#include "windows_session.hpp"

namespace {

using wtest::Session;

void focus(Display* d, ::Window w) {
  XSetInputFocus(d, w, RevertToPointerRoot, CurrentTime);
  XSync(d, False);
}

::Window focused(Display* d) {
  ::Window w = 0;
  int revert = 0;
  XGetInputFocus(d, &w, &revert);
  return w;
}

std::vector<::Window> top_levels(Display* d) {
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count);
  std::vector<::Window> out(children, children + count);
  XFree(children);
  return out;
}

bool above(Display* d, ::Window upper, ::Window lower) {
  auto v = top_levels(d);
  return std::find(v.begin(), v.end(), upper) > std::find(v.begin(), v.end(), lower);
}

// A plain window of the test's, with the class and name properties given
// as raw bytes and types.
::Window plain_window(Display* d, const char* instance, const char* window_class) {
  const ::Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 600, 600, 100, 100, 0, 0, 0);
  XClassHint hint{const_cast<char*>(instance), const_cast<char*>(window_class)};
  XSetClassHint(d, w, &hint);
  XMapWindow(d, w);
  XSync(d, False);
  return w;
}

void set_text(Display* d, ::Window w, const char* property, Atom type, std::string_view bytes) {
  XChangeProperty(d, w, XInternAtom(d, property, False), type, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  XSync(d, False);
}

TEST(WindowsWithoutWindowManager, FrontmostFollowsTheInputFocus) {
  Session s(false);
  Display* d = s.desk().display();
  const ::Window alpha = s.start_fixture("alpha-app", "Alpha ✓");
  const ::Window beta = s.start_fixture("fixturebeta", "Beta ✓");
  for (auto [w, app, title] :
       {std::tuple{alpha, "Fixture Alpha", "Alpha ✓"}, std::tuple{beta, "Fixture Beta", "Beta ✓"},
        std::tuple{alpha, "Fixture Alpha", "Alpha ✓"}}) {
    focus(d, w);
    EXPECT_EQ(s.windows().frontmost_app().value(), app);
    EXPECT_EQ(s.windows().active_window_title().value(), title);
  }
  focus(d, None);
  EXPECT_EQ(s.windows().frontmost_app().value(), "");
  EXPECT_EQ(s.windows().active_window_title().value(), "");
}

TEST(WindowsWithoutWindowManager, PointerRootFocusMeansTheWindowUnderThePointer) {
  Session s(false);
  Display* d = s.desk().display();
  // Both at the same place: the upper one is under the pointer.
  const ::Window alpha = s.start_fixture("alpha-app", "Alpha");
  const ::Window beta = s.start_fixture("fixturebeta", "Beta");
  focus(d, PointerRoot);
  XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, 20, 20);
  for (auto [w, app] : {std::pair{beta, "Fixture Beta"}, std::pair{alpha, "Fixture Alpha"}}) {
    XRaiseWindow(d, w);
    XSync(d, False);
    EXPECT_EQ(s.windows().frontmost_app().value(), app);
  }
  // Running: the mapped top-level windows, bottom to top.
  EXPECT_EQ(s.windows().running_apps().value(), (std::vector<std::string>{"Fixture Beta", "Fixture Alpha"}));
}

TEST(WindowsWithoutWindowManager, ActivateRaisesAndFocuses) {
  Session s(false);
  Display* d = s.desk().display();
  const ::Window alpha = s.start_fixture("alpha-app", "Alpha");
  const ::Window beta = s.start_fixture("fixturebeta", "Beta");
  XRaiseWindow(d, beta);
  focus(d, beta);

  const auto done = s.windows().activate_app("Fixture Alpha");
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(focused(d), alpha);
  EXPECT_TRUE(above(d, alpha, beta));
  EXPECT_EQ(s.windows().frontmost_app().value(), "Fixture Alpha");
}

TEST(WindowsWithoutWindowManager, TitlesAreMadeUtf8AndClassesWithoutEntryNameTheApplication) {
  Session s(false);
  Display* d = s.desk().display();
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);

  const ::Window latin = plain_window(d, "latin", "LatinTool");
  set_text(d, latin, "WM_NAME", XA_STRING, "Caf\xe9 cr\xe8me");  // ISO 8859-1

  const ::Window both = plain_window(d, "both", "BothTool");
  set_text(d, both, "WM_NAME", XA_STRING, "old name");
  set_text(d, both, "_NET_WM_NAME", utf8, "Ünïcødé ✓");

  const ::Window compound = plain_window(d, "compound", "CompoundTool");
  {
    char text[] = "Grüße Ω ✓";
    char* list[] = {text};
    XTextProperty p{};
    ASSERT_EQ(Xutf8TextListToTextProperty(d, list, 1, XCompoundTextStyle, &p), Success);
    XSetWMName(d, compound, &p);
    XFree(p.value);
    XSync(d, False);
  }
  const ::Window broken = plain_window(d, "broken", "BrokenTool");
  set_text(d, broken, "_NET_WM_NAME", utf8, "ok \xff\xfe end");

  struct Case {
    ::Window window;
    const char* app;
    const char* title;
  };
  for (const Case& c : {Case{latin, "LatinTool", "Café crème"}, Case{both, "BothTool", "Ünïcødé ✓"},
                        Case{compound, "CompoundTool", "Grüße Ω ✓"}}) {
    focus(d, c.window);
    EXPECT_EQ(s.windows().frontmost_app().value(), c.app);
    EXPECT_EQ(s.windows().active_window_title().value(), c.title);
  }
  focus(d, broken);
  const std::string title = s.windows().active_window_title().value();
  EXPECT_TRUE(g_utf8_validate(title.c_str(), -1, nullptr)) << title;
  EXPECT_EQ(title.rfind("ok ", 0), 0U);
  EXPECT_NE(title.find(" end"), std::string::npos);

  // A class with no entry is reached by that class, in any case.
  focus(d, latin);
  ASSERT_TRUE(s.windows().activate_app("latintool").ok());
  EXPECT_EQ(focused(d), latin);
}

// Client lists and active windows published by a stand-in window manager
// that name a window which no longer exists: it is skipped, and its errors
// stay with us.
TEST(WindowsWithoutWindowManager, WindowsThatVanishedAreSkipped) {
  Session s(false);
  auto& desk = s.desk();
  Display* d = desk.display();
  const ::Window alpha = s.start_fixture("alpha-app", "Alpha");
  const ::Window beta = s.start_fixture("fixturebeta", "Beta");
  const ::Window gone = plain_window(d, "gone", "GoneTool");
  XDestroyWindow(d, gone);

  const ::Window check = XCreateSimpleWindow(d, desk.root(), 0, 0, 1, 1, 0, 0, 0);
  auto set_windows = [&](::Window w, const char* property, std::vector<::Window> value) {
    XChangeProperty(d, w, desk.atom(property), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()));
  };
  set_windows(check, "_NET_SUPPORTING_WM_CHECK", {check});
  set_windows(desk.root(), "_NET_SUPPORTING_WM_CHECK", {check});
  set_windows(desk.root(), "_NET_CLIENT_LIST", {alpha, gone, beta});
  set_windows(desk.root(), "_NET_CLIENT_LIST_STACKING", {alpha, beta, gone});
  set_windows(desk.root(), "_NET_ACTIVE_WINDOW", {gone});
  XSync(d, False);

  EXPECT_EQ(s.windows().running_apps().value(), (std::vector<std::string>{"Fixture Alpha", "Fixture Beta"}));
  EXPECT_EQ(s.x().sync_and_take_error(), 0);
  EXPECT_EQ(s.windows().frontmost_app().value(), "");
  EXPECT_EQ(s.windows().active_window_title().value(), "");
  EXPECT_EQ(s.x().sync_and_take_error(), 0);
  // The topmost window of the list is gone; the application's live one is
  // found, and without _NET_ACTIVE_WINDOW support it is focused directly.
  focus(d, alpha);
  ASSERT_TRUE(s.windows().activate_app("Fixture Beta").ok());
  EXPECT_EQ(focused(d), beta);
  EXPECT_EQ(s.x().sync_and_take_error(), 0);

  // The stand-in leaves: its stale properties are ignored, the focus counts.
  XDestroyWindow(d, check);
  XSync(d, False);
  focus(d, alpha);
  EXPECT_EQ(s.windows().frontmost_app().value(), "Fixture Alpha");
}

// A window manager that ends leaves what it published on the root window
// (its check window's id, client lists, the active window), and its windows
// go back to the root. Whether it ended cleanly or was killed, every
// application on screen is raised and focused by the name it is reported
// by, none is started a second time, and one without a window is started
// and brought to the front.
TEST(WindowsAfterTheWindowManagerEnded, ApplicationsOnScreenAreRaisedAndFocusedByTheirNames) {
  for (int sig : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig == SIGTERM ? "ended" : "killed");
    Session s(true);
    auto& desk = s.desk();
    struct App {
      const char* name;
      const char* window_class;
      ::Window window;
    };
    const std::vector<App> apps = {
        {"XTerm", "XTerm", s.start_xterm("xterm here")},
        {"Gtkcap", "Gtkcap", s.start_fixture("gtkcap", "No entry names it")},
        {"Fixture Alpha", "Alpha-app", s.start_fixture("alpha-app", "Alpha")},
    };
    desk.activate(apps.back().window);
    s.end_window_manager(sig);
    ASSERT_FALSE(desk.window_manager_runs());
    ASSERT_NE(desk.first(desk.root(), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW), 0UL);
    ASSERT_EQ(desk.longs(desk.root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW).size(), apps.size());

    auto running = s.windows().running_apps().value();
    std::sort(running.begin(), running.end());
    EXPECT_EQ(running, (std::vector<std::string>{"Fixture Alpha", "Gtkcap", "XTerm"}));

    for (std::size_t i = 0; i < apps.size(); ++i) {
      const App& app = apps[i];
      desk.raise_and_focus(apps[(i + 1) % apps.size()].window);
      const auto done = s.windows().activate_app(app.name);
      ASSERT_EQ(desk.shown_of_class(app.window_class), 1) << app.name << " was started a second time";
      ASSERT_TRUE(done.ok()) << app.name << ": " << done.error();
      EXPECT_EQ(desk.focused(), app.window) << app.name;
      EXPECT_EQ(desk.topmost_viewable(), app.window) << app.name;
      EXPECT_EQ(s.windows().frontmost_app().value(), app.name);
    }

    desk.raise_and_focus(apps.front().window);
    const auto started = s.windows().activate_app("Fixture Gamma");
    ASSERT_TRUE(started.ok()) << started.error();
    const ::Window gamma = desk.focused();
    EXPECT_EQ(desk.class_of(gamma), "Gamma-app");
    EXPECT_EQ(desk.topmost_viewable(), gamma);
    EXPECT_EQ(s.windows().frontmost_app().value(), "Fixture Gamma");
    if (const pid_t pid = desk.pid_of(gamma); pid > 0) ::kill(pid, SIGTERM);
  }
}

}  // namespace
