// The command channel against a hostile page in a real window: call texts
// written by hand and sent through the top document's channel function, as
// any script of an admitted page can, nested far too deep or carrying forged
// and repeated keys.
#include <gtest/gtest.h>

#include <filesystem>

#include "harness.hpp"
#include "zovrin/automation.hpp"

using e2e::Harness;
using e2e::Json;

namespace {

const std::string too_deep = "invalid command message: nested deeper than 128 levels";

// `sendRaw(id, text)` hands a call text to the channel and resolves with
// the native answer as {ok, value | error}; `nest(depth, shape)` writes a
// value of that depth; `heard` collects the payloads of the event "probe".
const char* hostile_page = R"html(<!DOCTYPE html><html><body><script>
window.sendRaw = (id, text) => window.__ZOVRIN_CHANNEL__(text).then(
  (value) => ({ ok: true, value: value }), (error) => ({ ok: false, error: error }));
window.nest = (depth, shape) => shape === 'array' ? '['.repeat(depth) + ']'.repeat(depth)
                                                 : '{"k":'.repeat(depth) + '0' + '}'.repeat(depth);
window.heard = [];
</script></body></html>)html";

// A page call whose payload text is `before`, a nested value, `after`.
struct Kind {
  std::string name;
  std::string command;
  std::string before, after;
};

std::string call_text(int id, const std::string& command, const std::string& payload_js) {
  return "'{\"id\":" + std::to_string(id) + ",\"cmd\":" + Json(command).dump() + ",\"payload\":' + " + payload_js +
         " + '}'";
}

std::string js_text(const std::string& text) { return Json(text).dump(); }

class HostileChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    // The macOS backend: its scripts go to the fake osascript, which records
    // every run.
    zovrin::use_automation_backend(zovrin::make_applescript_automation);
    h_ = std::make_unique<Harness>(e2e::Options{{{"/page.html", hostile_page}}, false, {}});
    h_->load(e2e::local_url("/page.html"));
    auto r = h_->call("await __ZOVRIN__.event.listen('probe', (e) => heard.push(e.payload)); return 1;");
    ASSERT_TRUE(r.ok) << r.error;
  }

  Harness& h() { return *h_; }
  std::string record() const { return h_->temp_dir() + "/record"; }

  // The next answer for a call the page writes itself.
  Json send(const std::string& text_js) {
    auto r = h_->call("return await sendRaw(" + std::to_string(next_id_) + ", " + text_js + ");");
    ++next_id_;
    EXPECT_TRUE(r.ok) << r.error;
    return r.value;
  }

  // The application still answers an ordinary call.
  void expect_alive(const std::string& context) {
    auto r = h_->call("return await __ZOVRIN_NATIVE__.getVersion();");
    ASSERT_TRUE(r.ok) << context << ": " << r.error;
    EXPECT_EQ(r.value, "1.2.23") << context;
  }

  // Sends one more "probe" of its own and returns what the page heard up to
  // and including it: events reach the page in the order they were sent.
  Json heard_until_marker() {
    auto r = h_->call("await __ZOVRIN__.event.emit('probe', 'marker'); return 1;");
    EXPECT_TRUE(r.ok) << r.error;
    Json heard;
    EXPECT_TRUE(h_->run_until([&] {
      heard = h_->call("return heard;").value;
      return heard.is_array() && !heard.empty() && heard.back() == "marker";
    }));
    return heard;
  }

  int next_id_ = 900001;
  std::unique_ptr<Harness> h_;
};

TEST_F(HostileChannel, CallsNestedFarTooDeepAreRefusedByEveryKindOfHandlerAndRunNothing) {
  const std::vector<Kind> kinds = {
      {"own command", "type_text", R"({"text":)", "}"},
      {"own command, a key it never reads", "get_version", R"({"unread":)", "}"},
      {"event emit", "plugin:event|emit", R"({"event":"probe","payload":)", "}"},
      {"event emit_to", "plugin:event|emit_to", R"({"event":"probe","target":"main","payload":)", "}"},
      {"event listen", "plugin:event|listen", R"({"event":"probe","handler":1,"target":)", "}"},
      {"open dialog", "plugin:dialog|open", R"({"title":"deep","filters":)", "}"},
      {"save dialog", "plugin:dialog|save", R"({"title":"deep","defaultPath":)", "}"},
  };
  for (const int depth : {80000, 1000000})
    for (const std::string shape : {"array", "object"})
      for (const auto& kind : kinds) {
        const std::string what = kind.name + ", " + std::to_string(depth) + " levels of " + shape;
        Json answer = send(call_text(
            next_id_, kind.command,
            js_text(kind.before) + " + nest(" + std::to_string(depth) + ", '" + shape + "') + " + js_text(kind.after)));
        EXPECT_EQ(answer, (Json{{"ok", false}, {"error", too_deep}})) << what;
        expect_alive(what);
      }
  // Nothing was typed, emitted or subscribed; no dialog held its call.
  EXPECT_FALSE(std::filesystem::exists(record()));
  EXPECT_EQ(heard_until_marker(), Json::array({"marker"}));
}

TEST_F(HostileChannel, ArgumentsUpTo128LevelsArriveWholeAndBracketsInTextsDoNotCount) {
  // The payload object is the first level, so the value inside it may nest
  // 127 levels more.
  Json answer = send(call_text(next_id_, "plugin:event|emit",
                               js_text(R"({"event":"probe","payload":)") + " + nest(127, 'array') + '}'"));
  EXPECT_EQ(answer, (Json{{"ok", true}, {"value", nullptr}}));
  answer = send(call_text(next_id_, "plugin:event|emit",
                          js_text(R"({"event":"probe","payload":)") + " + nest(128, 'array') + '}'"));
  EXPECT_EQ(answer, (Json{{"ok", false}, {"error", too_deep}}));
  answer = send(call_text(next_id_, "get_version", "nest(128, 'object')"));
  EXPECT_EQ(answer, (Json{{"ok", true}, {"value", "1.2.23"}}));
  answer = send(call_text(next_id_, "get_version", "nest(129, 'object')"));
  EXPECT_EQ(answer, (Json{{"ok", false}, {"error", too_deep}}));

  // Brackets, quotes and backslashes inside a text are text.
  auto r = h().call("window.bracketText = '[{\"\\\\'.repeat(50000) + ']'; return bracketText.length;");
  ASSERT_TRUE(r.ok) << r.error;
  answer = send(call_text(next_id_, "plugin:event|emit",
                          js_text(R"({"event":"probe","payload":)") + " + JSON.stringify(bracketText) + '}'"));
  EXPECT_EQ(answer, (Json{{"ok", true}, {"value", nullptr}}));

  Json heard = heard_until_marker();
  ASSERT_EQ(heard.size(), 3u) << heard.dump().substr(0, 300);
  int levels = 0;
  for (const Json* v = &heard[0]; v->is_array(); v = &(*v)[0]) {
    ++levels;
    if (v->empty()) break;
  }
  EXPECT_EQ(levels, 127);
  EXPECT_EQ(heard[1], h().call("return bracketText;").value);
}

// The page once could append keys to the message that a relay built by
// pasting its text: a second "href" (the last one counted) or a second
// "cmd". The call is one text beside the address the web process reads
// itself, read strictly: forged, repeated and unknown keys are refused and
// run nothing, and the origin comes from the committed document.
TEST_F(HostileChannel, ForgedRepeatedAndUnknownKeysAreRefusedAndRunNothing) {
  struct Case {
    std::string name;
    std::string text;  // ID stands for the call's id
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a second href after the call", R"({"id":ID,"cmd":"get_version","payload":null},"href":"https://evil.example/")",
       "invalid command message: not one JSON object"},
      {"an href inside the call", R"({"id":ID,"cmd":"get_version","payload":null,"href":"https://evil.example/"})",
       "invalid command message: unknown key `href`"},
      {"a call inside the call", R"({"id":ID,"cmd":"get_version","payload":null,"call":{"id":1,"cmd":"type_text"}})",
       "invalid command message: unknown key `call`"},
      {"a second command", R"({"id":ID,"cmd":"get_version","cmd":"type_text","payload":{"text":"x"}})",
       "invalid command message: duplicate key `cmd`"},
      {"a repeated argument", R"({"id":ID,"cmd":"type_text","payload":{"text":"a","text":"b"}})",
       "invalid command message: duplicate key `text`"},
      {"a repeated key deep inside", R"({"id":ID,"cmd":"type_text","payload":{"text":"a","x":[{"k":1,"k":2}]}})",
       "invalid command message: duplicate key `k`"},
      {"payload and bytes", R"({"id":ID,"cmd":"type_text","payload":{"text":"a"},"bytes":[1]})",
       "invalid command message: both payload and bytes"},
      {"bytes that are not bytes", R"({"id":ID,"cmd":"get_version","bytes":[256]})",
       "invalid command message: bytes must be numbers from 0 to 255"},
      {"no command", R"({"id":ID,"payload":null})", "invalid command message: needs a numeric id and a command name"},
      {"text after the call", R"({"id":ID,"cmd":"get_version"} x)", "invalid command message: not one JSON object"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    text.replace(text.find("ID"), 2, std::to_string(next_id_));
    EXPECT_EQ(send(js_text(text)), (Json{{"ok", false}, {"error", c.error}})) << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(record()));
  expect_alive("after the forgeries");

  // The same page's honest calls are admitted under its true origin, and
  // its typed text does reach the tool.
  EXPECT_EQ(send(js_text(R"({"id":)" + std::to_string(next_id_) + R"(,"cmd":"type_text","payload":{"text":"ok"}})")),
            (Json{{"ok", true}, {"value", ""}}));
  ASSERT_TRUE(std::filesystem::exists(record()));
  EXPECT_EQ(e2e::read_record(record())->back(), "tell application \"System Events\" to keystroke \"ok\"");
}

// The channel function itself: the page can neither replace nor remove
// it, and whatever it is given is sent as the text JavaScript makes of it,
// whole, for native code to refuse.
TEST_F(HostileChannel, TheChannelCannotBeReplacedAndSendsWhatItIsGivenWhole) {
  auto r = h().call(R"js(
    const before = window.__ZOVRIN_CHANNEL__;
    const d = Object.getOwnPropertyDescriptor(window, '__ZOVRIN_CHANNEL__');
    window.__ZOVRIN_CHANNEL__ = () => 'replaced';
    let redefined = 'no';
    try { Object.defineProperty(window, '__ZOVRIN_CHANNEL__', { value: () => 'replaced' }); redefined = 'yes'; }
    catch (e) { redefined = 'threw'; }
    const deleted = delete window.__ZOVRIN_CHANNEL__;
    // The function's number for its document, which events are matched
    // against, stays too: no page can pass for another document.
    const number = before.document;
    const nd = Object.getOwnPropertyDescriptor(before, 'document');
    before.document = number + 1;
    let numberRedefined = 'no';
    try { Object.defineProperty(before, 'document', { value: number + 1 }); numberRedefined = 'yes'; }
    catch (e) { numberRedefined = 'threw'; }
    const numberDeleted = delete before.document;
    const call = '{"id":1,"cmd":"get_version","payload":null}';
    const send = (text) => sendRaw(0, text);
    return {
      kept: window.__ZOVRIN_CHANNEL__ === before, writable: d.writable, configurable: d.configurable,
      redefined: redefined, deleted: deleted,
      number: typeof number, numberKept: before.document === number, numberWritable: nd.writable,
      numberConfigurable: nd.configurable, numberRedefined: numberRedefined, numberDeleted: numberDeleted,
      nothing: await window.__ZOVRIN_CHANNEL__().then((v) => ({ ok: true, value: v }), (e) => ({ ok: false, error: e })),
      object: await send({ id: 1, cmd: 'get_version' }),
      nulAfterTheCall: await send(call + '\u0000{"cmd":"type_text"}'),
      nulInTheCommand: await send('{"id":1,"cmd":"get_version\u0000","payload":null}'),
      loneSurrogate: await send('{"id":1,"cmd":"get_version\uD800","payload":null}'),
      toStringCalled: await send({ toString: () => call }),
      toStringThrows: await send({ toString: () => { throw new Error('no'); } }),
      right: await send(call),
    };)js");
  ASSERT_TRUE(r.ok) << r.error;
  const Json not_a_call = {{"ok", false}, {"error", "invalid command message: not one JSON object"}};
  const Json version = {{"ok", true}, {"value", "1.2.23"}};
  Json v = r.value;
  EXPECT_EQ(v["kept"], true);
  EXPECT_EQ(v["writable"], false);
  EXPECT_EQ(v["configurable"], false);
  EXPECT_EQ(v["redefined"], "threw");
  EXPECT_EQ(v["deleted"], false);
  EXPECT_EQ(v["number"], "number");
  EXPECT_EQ(v["numberKept"], true);
  EXPECT_EQ(v["numberWritable"], false);
  EXPECT_EQ(v["numberConfigurable"], false);
  EXPECT_EQ(v["numberRedefined"], "threw");
  EXPECT_EQ(v["numberDeleted"], false);
  EXPECT_EQ(v["nothing"], not_a_call);
  EXPECT_EQ(v["object"], not_a_call);
  EXPECT_EQ(v["nulAfterTheCall"], not_a_call);
  EXPECT_EQ(v["nulInTheCommand"], not_a_call);
  // Whatever WebKit makes of a lone surrogate, it never names get_version.
  EXPECT_EQ(v["loneSurrogate"]["ok"], false) << v["loneSurrogate"];
  EXPECT_EQ(v["toStringCalled"], version);
  EXPECT_EQ(v["toStringThrows"], not_a_call);
  EXPECT_EQ(v["right"], version);
  EXPECT_FALSE(std::filesystem::exists(record()));
  expect_alive("after the channel was misused");
}

}  // namespace
