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

// Answers the toolkit's file chooser from outside, as a user would: once a
// window of that title shows and has the keyboard focus, `keys` go to it.
// The caller's main loop keeps running meanwhile (the dialog is its own);
// the answer is joined when it goes out of scope, so nothing of it outlives
// the test. The time limits only keep a dialog that never shows from
// holding the test.
class DialogAnswer {
 public:
  DialogAnswer(const std::string& title, const std::string& keys)
      : thread_([this, command = "w=$(timeout 60 xdotool search --sync --onlyvisible --name '^" + title +
                           "$' | head -n1) && [ -n \"$w\" ] && timeout 60 xdotool windowfocus --sync \"$w\" && " +
                           keys] { status_ = std::system(command.c_str()); }) {}
  ~DialogAnswer() { join(); }
  DialogAnswer(const DialogAnswer&) = delete;
  DialogAnswer& operator=(const DialogAnswer&) = delete;
  // Whether the keys went to the dialog.
  bool sent() {
    join();
    return status_ == 0;
  }

 private:
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  int status_ = -1;
  std::thread thread_;
};

TEST(Dialogs, OpenReturnsTheChosenPathAndCancelGivesNull) {
  Harness h(local_only());
  h.load(e2e::local_url("/page.html"));
  std::string file = h.temp_dir() + "/picked file.txt";
  std::fclose(std::fopen(file.c_str(), "w"));

  DialogAnswer pick("Pick one", "xdotool key ctrl+l && xdotool type --delay 5 '" + file + "' && xdotool key Return");
  auto r = h.call(settle("__ZOVRIN_NATIVE__.openFileDialog({title: 'Pick one'})"));
  EXPECT_TRUE(pick.sent());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, (Json{{"ok", file}}));

  DialogAnswer cancel("Save it", "xdotool key Escape");
  r = h.call(settle("__ZOVRIN_NATIVE__.saveFileDialog({title: 'Save it', defaultPath: 'x.txt'})"));
  EXPECT_TRUE(cancel.sent());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, (Json{{"ok", nullptr}}));

  r = h.call(settle("__ZOVRIN__.core.invoke('plugin:dialog|open', 'not options')"));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, (Json{{"err", "invalid args `options` for command `plugin:dialog|open`: expected a map of dialog options"}}));
}

}  // namespace

