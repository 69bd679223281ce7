// File dialogs, answered through the keyboard as a user would. Runs alone:
// it needs the keyboard focus of the virtual display.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "harness.hpp"

using e2e::Harness;
using e2e::Json;

namespace {

std::string settle(const std::string& expression) {
  return "try { return {ok: await (" + expression + ")}; } catch (e) { return {err: e}; }";
}

e2e::Options local_only() {
  return {{{"/page.html", "<!DOCTYPE html><html><body><p>local</p></body></html>"}}, false, {}};
}

}  // namespace

namespace {

// Drives the toolkit's file chooser from outside, as a user would.
void answer_dialog_later(const std::string& title, const std::string& keys) {
  std::thread([title, keys] {
    std::string find = "for i in $(seq 100); do w=$(xdotool search --onlyvisible --name '^" + title +
                       "$' | head -n1); [ -n \"$w\" ] && break; sleep 0.1; done; sleep 0.5;"
                       " xdotool windowfocus --sync $w; " + keys;
    (void)std::system(find.c_str());
  }).detach();
}

TEST(Dialogs, OpenReturnsTheChosenPathAndCancelGivesNull) {
  Harness h(local_only());
  h.load(e2e::local_url("/page.html"));
  std::string file = h.temp_dir() + "/picked file.txt";
  std::fclose(std::fopen(file.c_str(), "w"));

  answer_dialog_later("Pick one", "xdotool key ctrl+l; xdotool type --delay 5 '" + file + "'; sleep 0.3; xdotool key Return");
  auto r = h.call(settle("__ZOVRIN_NATIVE__.openFileDialog({title: 'Pick one'})"));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, (Json{{"ok", file}}));

  answer_dialog_later("Save it", "xdotool key Escape");
  r = h.call(settle("__ZOVRIN_NATIVE__.saveFileDialog({title: 'Save it', defaultPath: 'x.txt'})"));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, (Json{{"ok", nullptr}}));

  r = h.call(settle("__ZOVRIN__.core.invoke('plugin:dialog|open', 'not options')"));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, (Json{{"err", "invalid args `options` for command `plugin:dialog|open`: expected a map of dialog options"}}));
}

}  // namespace

