// Clipboard text between a page in a real window and another program
// (xclip) keeps every byte: line ends, NUL, characters beyond the BMP and
// texts far larger than one X request. Each test has an X server of its own.
#include <gtest/gtest.h>
// After the test framework: the X11 headers define macros such as None.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "harness.hpp"
#include "support/desktop_session.hpp"

using e2e::Harness;
using e2e::Json;
using e2e::PrivateDisplay;
using e2e::run_tool;
using e2e::ToolRun;

namespace {

ToolRun xclip_out(Harness& h) { return run_tool(h, {"xclip", "-o", "-selection", "clipboard"}); }

// Hands `bytes` to xclip and waits until the child it leaves behind owns
// the clipboard and gives them back (xclip -o fails while nobody owns it).
bool xclip_owns(Harness& h, const std::string& bytes, const std::vector<std::string>& target = {}) {
  std::vector<std::string> in{"xclip", "-selection", "clipboard"}, out{"xclip", "-o", "-selection", "clipboard"};
  in.insert(in.end(), target.begin(), target.end());
  out.insert(out.end(), target.begin(), target.end());
  in.push_back("-i");
  if (run_tool(h, in, &bytes, false).status != 0) return false;
  for (int i = 0; i < 200; ++i) {
    auto got = run_tool(h, out);
    if (got.status == 0 && got.out == bytes) return true;
    h.run_until([] { return false; }, 0.05);
  }
  return false;
}

// The page's clipboard.read(): {"ok": text} or {"err": rejection}.
Json page_read(Harness& h) {
  auto r = h.call("try { return {ok: await __ZOVRIN_NATIVE__.clipboard.read()}; } catch (e) { return {err: e}; }");
  EXPECT_TRUE(r.ok) << r.error;
  return r.value;
}

Json page_write(Harness& h, const std::string& text) {
  // A JSON string is a JavaScript string literal; control characters and
  // NUL arrive escaped.
  auto r = h.call("try { return {ok: await __ZOVRIN_NATIVE__.clipboard.write(" + Json(text).dump() +
                  ")}; } catch (e) { return {err: e}; }");
  EXPECT_TRUE(r.ok) << r.error;
  return r.value;
}

// A text of about a megabyte with line ends, NUL and four-byte characters
// spread through it, so that they also fall on the edges of the X transfer's
// pieces.
std::string megabyte() {
  const std::string piece = std::string("0123456789abcdef\r\n", 18) + std::string(1, '\0') + "\xF0\x9F\x98\x80\r";
  std::string text;
  while (text.size() < (1u << 20)) text += piece;
  return text;
}

struct Case {
  const char* name;
  std::string text;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::string case_name(const testing::TestParamInfo<Case>& info) { return info.param.name; }

class ClipboardBytes : public testing::TestWithParam<Case> {};

TEST_P(ClipboardBytes, PageTextReadsBackAndReachesOtherProgramsUnchanged) {
  if (e2e::ran_in_own_process()) return;
  const std::string& text = GetParam().text;
  PrivateDisplay display(false);
  Harness h({{{"/page.html", "<!DOCTYPE html><p>clipboard</p>"}}, false, {}});
  h.load(e2e::local_url("/page.html"));

  EXPECT_EQ(page_write(h, text), (Json{{"ok", nullptr}}));
  EXPECT_EQ(page_read(h), (Json{{"ok", text}}));
  auto other = xclip_out(h);
  EXPECT_EQ(other.status, 0);
  EXPECT_TRUE(other.out == text) << "xclip read " << other.out.size() << " bytes of " << text.size();
}

TEST_P(ClipboardBytes, TextOfAnotherProgramReachesThePageUnchanged) {
  if (e2e::ran_in_own_process()) return;
  const std::string& text = GetParam().text;
  PrivateDisplay display(false);
  Harness h({{{"/page.html", "<!DOCTYPE html><p>clipboard</p>"}}, false, {}});
  h.load(e2e::local_url("/page.html"));

  ASSERT_TRUE(xclip_owns(h, text));
  EXPECT_EQ(page_read(h), (Json{{"ok", text}}));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ClipboardBytes,
    testing::Values(Case{"LineEnds", "a\r\nb\rc\n"}, Case{"Nul", std::string("nul\0tail", 8)},
                    Case{"BeyondTheBmp",
                         "\xF0\x9F\x98\x80 grin, \xF0\x9D\x84\x9E clef, \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"},
                    Case{"Megabyte", megabyte()}, Case{"Empty", ""}),
    case_name);

// Another program's text that is not UTF-8, or that is offered only as
// Latin-1 (STRING): the page still gets text, never a failed call.
TEST(ClipboardBytesOfOthers, BytesThatAreNotUtf8ReadAsReplacementCharacters) {
  if (e2e::ran_in_own_process()) return;
  PrivateDisplay display(false);
  Harness h({{{"/page.html", "<!DOCTYPE html><p>clipboard</p>"}}, false, {}});
  h.load(e2e::local_url("/page.html"));
  const std::string bytes("caf\xE9\r\n\0\xFF end", 12);
  ASSERT_TRUE(xclip_owns(h, bytes));
  EXPECT_EQ(page_read(h), (Json{{"ok", std::string("caf\xEF\xBF\xBD\r\n\0\xEF\xBF\xBD end", 16)}}));
}

TEST(ClipboardBytesOfOthers, TextOfferedOnlyAsLatin1ReadsAsItsCharacters) {
  if (e2e::ran_in_own_process()) return;
  PrivateDisplay display(false);
  Harness h({{{"/page.html", "<!DOCTYPE html><p>clipboard</p>"}}, false, {}});
  h.load(e2e::local_url("/page.html"));
  const std::string latin1("caf\xE9 \xA9", 6);
  ASSERT_TRUE(xclip_owns(h, latin1, {"-t", "STRING"}));
  EXPECT_EQ(page_read(h), (Json{{"ok", "caf\u00e9 \u00a9"}}));
}

}  // namespace
