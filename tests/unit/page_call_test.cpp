// Reading a page's call text, argument extraction and the reply path of a
// page call.
#include "shell/page_call.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "shell/app.hpp"
#include "shell/call_text.hpp"

namespace shell {
namespace {

using nlohmann::json;

// Only command and payload are set. Other PageCall members, app among them, keep their defaults.
PageCall call_of(std::string command, Payload payload) {
  PageCall call;
  call.command = std::move(command);
  call.payload = std::move(payload);
  return call;
}

enum class Kind { text, boolean, text_list };

// Runs the take_ function that kind selects and returns its error text, or "<ok>" on success. This
// lets one table compare refusals across three result types.
std::string error_of(const PageCall& call, std::string_view key, Kind kind) {
  switch (kind) {
    case Kind::text: {
      auto r = take_text(call, key);
      return r.ok() ? "<ok>" : r.error();
    }
    case Kind::boolean: {
      auto r = take_bool(call, key);
      return r.ok() ? "<ok>" : r.error();
    }
    case Kind::text_list: {
      auto r = take_text_list(call, key);
      return r.ok() ? "<ok>" : r.error();
    }
  }
  // Reached only for a Kind value outside the enum. The empty text then fails any refusal
  // comparison.
  return {};
}

// reason is the part of the error after the shared prefix that the loop below builds.
struct Refusal {
  const char* command;
  Payload payload;
  const char* key;
  Kind kind;
  std::string reason;
};

TEST(TakeArgument, RefusalTexts) {
  // A payload that is not a JSON object, or an object without the exact key (the lookup is
  // case-sensitive, so Text does not count), reads as a missing key. A present key of the wrong
  // type names that type and, for scalars, its value. A bytes payload gets its own text whatever
  // the key and kind.
  const std::vector<Refusal> cases = {
      {"type_text", json::object(), "text", Kind::text, "command type_text missing required key text"},
      {"type_text", json(nullptr), "text", Kind::text, "command type_text missing required key text"},
      {"type_text", json(7), "text", Kind::text, "command type_text missing required key text"},
      {"type_text", json("text"), "text", Kind::text, "command type_text missing required key text"},
      {"type_text", json::array({"text"}), "text", Kind::text, "command type_text missing required key text"},
      {"type_text", json{{"Text", "a"}}, "text", Kind::text, "command type_text missing required key text"},
      {"type_text", json{{"text", nullptr}}, "text", Kind::text, "invalid type: null, expected a string"},
      {"type_text", json{{"text", 5}}, "text", Kind::text, "invalid type: integer `5`, expected a string"},
      {"type_text", json{{"text", -3}}, "text", Kind::text, "invalid type: integer `-3`, expected a string"},
      {"type_text", json{{"text", 1.5}}, "text", Kind::text, "invalid type: floating point `1.5`, expected a string"},
      {"type_text", json{{"text", 2.0}}, "text", Kind::text, "invalid type: floating point `2.0`, expected a string"},
      {"type_text", json{{"text", 1e20}}, "text", Kind::text, "invalid type: floating point `1e20`, expected a string"},
      {"type_text", json{{"text", 0.0001}}, "text", Kind::text,
       "invalid type: floating point `0.0001`, expected a string"},
      {"type_text", json{{"text", -1.5e-7}}, "text", Kind::text,
       "invalid type: floating point `-1.5e-7`, expected a string"},
      {"type_text", json{{"text", true}}, "text", Kind::text, "invalid type: boolean `true`, expected a string"},
      {"type_text", json{{"text", json::array()}}, "text", Kind::text, "invalid type: sequence, expected a string"},
      {"type_text", json{{"text", json::object()}}, "text", Kind::text, "invalid type: map, expected a string"},
      {"set_launch_at_login", json{{"enabled", "true"}}, "enabled", Kind::boolean,
       "invalid type: string \"true\", expected a boolean"},
      {"set_launch_at_login", json{{"enabled", "a\"b\\c\n\t\x01"}}, "enabled", Kind::boolean,
       "invalid type: string \"a\\\"b\\\\c\\n\\t\\u{1}\", expected a boolean"},
      {"set_launch_at_login", json{{"enabled", 1}}, "enabled", Kind::boolean,
       "invalid type: integer `1`, expected a boolean"},
      {"set_launch_at_login", json{{"enabled", false}}, "other", Kind::boolean,
       "command set_launch_at_login missing required key other"},
      {"press_key", json{{"modifiers", "shift"}}, "modifiers", Kind::text_list,
       "invalid type: string \"shift\", expected a sequence"},
      {"press_key", json{{"modifiers", {"shift", 5}}}, "modifiers", Kind::text_list,
       "invalid type: integer `5`, expected a string"},
      {"press_key", json{{"modifiers", {"shift", nullptr}}}, "modifiers", Kind::text_list,
       "invalid type: null, expected a string"},
      {"press_key", json{{"modifiers", {{"shift"}}}}, "modifiers", Kind::text_list,
       "invalid type: sequence, expected a string"},
      {"open_url", RawBytes{'{', '}'}, "url", Kind::text,
       "command open_url expected a value for key url but the IPC call used a bytes payload"},
      {"set_launch_at_login", RawBytes{}, "enabled", Kind::boolean,
       "command set_launch_at_login expected a value for key enabled but the IPC call used a bytes payload"},
      {"press_key", RawBytes{1, 2}, "modifiers", Kind::text_list,
       "command press_key expected a value for key modifiers but the IPC call used a bytes payload"},
  };
  for (const auto& c : cases) {
    const auto call = call_of(c.command, c.payload);
    // A RawBytes payload has no dump(), so the trace just says "bytes" for those rows.
    SCOPED_TRACE(std::holds_alternative<json>(c.payload) ? std::get<json>(c.payload).dump() : "bytes");
    // The first row, for example, must give: invalid args `text` for command `type_text`: command
    // type_text missing required key text.
    EXPECT_EQ(error_of(call, c.key, c.kind),
              std::string("invalid args `") + c.key + "` for command `" + c.command + "`: " + c.reason);
  }
}

TEST(TakeArgument, TakesValuesAndLeavesTheCallAsItWas) {
  const auto call = call_of(
      "press_key",
      json{{"key", "é\n"}, {"modifiers", json::array()}, {"enabled", false}, {"list", {"a", ""}}, {"extra", 1}});
  // The take_ functions read without removing anything. The same key read twice gives the same
  // value, and the unrelated key extra is ignored.
  EXPECT_EQ(*take_text(call, "key"), "é\n");
  EXPECT_EQ(*take_text(call, "key"), "é\n");
  EXPECT_TRUE(take_text_list(call, "modifiers")->empty());
  // Empty strings inside a text list are kept as elements.
  EXPECT_EQ(*take_text_list(call, "list"), (std::vector<std::string>{"a", ""}));
  EXPECT_FALSE(*take_bool(call, "enabled"));
}

// A minimal Application subclass, so the test can create an app handle to put on a call.
struct TestApp : Application {};

TEST(TakeArgument, AppHandleComesFromTheCallNeverFromThePayload) {
  auto app = std::make_shared<TestApp>();
  auto bytes = call_of("get_version", RawBytes{1});
  bytes.app = app;
  EXPECT_EQ(take_app(bytes), app);
  // A payload key named app is only data. take_app returns the call's own app member, whether the
  // payload is JSON or bytes.
  auto forged = call_of("open_url", json{{"app", 5}, {"url", "u"}});
  forged.app = app;
  EXPECT_EQ(take_app(forged), app);
}

TEST(Reply, AnswersOnceThenIgnoresFurtherAnswers) {
  std::vector<std::string> answers;
  Reply reply([&](Result<json> answer) {
    answers.push_back(answer.ok() ? "resolve " + answer->dump() : "reject " + answer.error());
  });
  EXPECT_TRUE(reply.pending());
  // resolve and reject are called on an rvalue. Only the first answer reaches the callback, with
  // its text unchanged; after it, pending() is false.
  std::move(reply).reject("no \"quotes\" added");
  EXPECT_FALSE(reply.pending());
  // Both later answers are dropped, so answers still holds just the rejection.
  std::move(reply).resolve(json(true));
  std::move(reply).reject("again");
  EXPECT_EQ(answers, std::vector<std::string>{"reject no \"quotes\" added"});

  Reply moved_from([&](Result<json> answer) { answers.push_back("resolve " + answer->dump()); });
  // Moving a Reply carries the callback to the new owner, which then answers once.
  Reply owner = std::move(moved_from);
  std::move(owner).resolve(nullptr);
  EXPECT_EQ(answers.back(), "resolve null");
  // Two entries: the rejection from the first Reply and this resolution. Nothing came from the
  // moved-from object.
  EXPECT_EQ(answers.size(), 2u);
}

// A value nested `levels` deep: lists, or objects under the key "k".
std::string nested(std::size_t levels, bool lists) {
  // For example, nested(2, true) is [[]] and nested(2, false) is {"k":{"k":0}}.
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += lists ? "[" : "{\"k\":";
  // Lists nest down to an empty list; objects end in the number 0.
  text += lists ? "" : "0";
  for (std::size_t i = 0; i < levels; ++i) text += lists ? "]" : "}";
  return text;
}

// Wraps a payload text into a call with id 1 and command c.
std::string call_with_payload(const std::string& payload) { return R"({"id":1,"cmd":"c","payload":)" + payload + "}"; }

TEST(ReadCall, RefusesWhatIsNotOneWellFormedCall) {
  const std::string not_json = "invalid command message: not one JSON object";
  const std::string no_name = "invalid command message: needs a numeric id and a command name";
  const std::string not_bytes = "invalid command message: bytes must be numbers from 0 to 255";
  const std::string too_deep = "invalid command message: nested deeper than 128 levels";
  // Anything other than exactly one JSON object is not_json. That covers trailing text, a second
  // object, comments, an embedded NUL, lone surrogates, invalid UTF-8, 1e400 and a leading zero.
  // Unknown or duplicate keys, excess depth, a bad id or cmd, and bad bytes each have their own
  // text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", not_json},
      {"1", not_json},
      {R"("text")", not_json},
      {R"([{"id":1,"cmd":"c"}])", not_json},
      {R"({"id":1,"cmd":"c"} x)", not_json},
      {R"({"id":1,"cmd":"c"}{"id":2,"cmd":"d"})", not_json},
      {R"({"id":1,"cmd":"c"},"href":"https://evil.example/"})", not_json},
      {R"({"id":1,"cmd":"c")", not_json},
      {R"({"id":1,/* c */"cmd":"c"})", not_json},
      {std::string(R"({"id":1,"cmd":"c)") + '\0' + R"("})", not_json},
      {std::string(R"({"id":1,"cmd":"c"})") + '\0' + R"({"cmd":"type_text"})", not_json},
      {R"({"id":1,"cmd":"c\uD800"})", not_json},
      {R"({"id":1,"cmd":"c\uDC00"})", not_json},
      {R"({"id":1,"cmd":"c\uDE00\uD83D"})", not_json},
      {"{\"id\":1,\"cmd\":\"c\xff\"}", not_json},
      {"{\"id\":1,\"cmd\":\"c\xed\xa0\x80\"}", not_json},
      {call_with_payload("1e400"), not_json},
      {call_with_payload("01"), not_json},
      {R"({"id":1,"cmd":"c","href":"https://evil.example/"})", "invalid command message: unknown key `href`"},
      {R"({"id":1,"cmd":"c","call":{"id":1,"cmd":"type_text"}})", "invalid command message: unknown key `call`"},
      {R"({"id":1,"cmd":"c","cmd":"type_text"})", "invalid command message: duplicate key `cmd`"},
      // The first fault is the one named.
      {R"({"id":1,"id":2,"href":0})", "invalid command message: duplicate key `id`"},
      {call_with_payload(R"({"text":"a","x":[{"k":1,"k":2}]})"), "invalid command message: duplicate key `k`"},
      {call_with_payload(nested(129, true)), too_deep},
      {call_with_payload(nested(129, false)), too_deep},
      {call_with_payload(nested(100000, true)), too_deep},
      {R"({"cmd":"c"})", no_name},
      {R"({"id":1})", no_name},
      {R"({"id":-1,"cmd":"c"})", no_name},
      {R"({"id":1.0,"cmd":"c"})", no_name},
      {R"({"id":"1","cmd":"c"})", no_name},
      {R"({"id":18446744073709551616,"cmd":"c"})", no_name},
      {R"({"id":1,"cmd":["c"]})", no_name},
      {R"({"id":1,"cmd":"c","payload":null,"bytes":[]})", "invalid command message: both payload and bytes"},
      {R"({"id":1,"cmd":"c","bytes":[256]})", not_bytes},
      {R"({"id":1,"cmd":"c","bytes":[-1]})", not_bytes},
      {R"({"id":1,"cmd":"c","bytes":[1.0]})", not_bytes},
      {R"({"id":1,"cmd":"c","bytes":["1"]})", not_bytes},
      {R"({"id":1,"cmd":"c","bytes":"AQI="})", not_bytes},
  };
  for (const auto& [text, error] : cases) {
    auto call = read_call(text);
    // substr(0, 80) keeps the very deep texts out of the failure report.
    ASSERT_FALSE(call.ok()) << text.substr(0, 80);
    EXPECT_EQ(call.error(), error) << text.substr(0, 80);
  }
}

TEST(ReadCall, ReadsTheCommandAndWhatWasSentWithIt) {
  struct Case {
    std::string text;
    std::string command;
    Payload payload;
  };
  // A missing payload reads as JSON null, and whitespace around and inside the object is allowed.
  // The id 18446744073709551615 is 2^64 - 1, the largest accepted.
  const std::vector<Case> cases = {
      {R"({"id":1,"cmd":"get_version","payload":null})", "get_version", json(nullptr)},
      {R"({"cmd":"get_version","id":0})", "get_version", json(nullptr)},
      {" \n{ \"id\" : 18446744073709551615 , \"cmd\" : \"c\" }\t\r\n ", "c", json(nullptr)},
      {R"({"id":7,"cmd":"plugin:event|listen","payload":{"event":"probe","handler":3}})", "plugin:event|listen",
       json{{"event", "probe"}, {"handler", 3}}},
      {R"({"id":1,"cmd":"w","bytes":[0,1,255]})", "w", RawBytes{0, 1, 255}},
      {R"({"id":1,"cmd":"w","bytes":[]})", "w", RawBytes{}},
      {R"({"id":1,"cmd":"a\u0000b","payload":"\uD83D\uDE00"})", std::string("a\0b", 3), json("\xF0\x9F\x98\x80")},
      {call_with_payload(R"([-0,18446744073709551616,-9223372036854775808,1.5e-7])"), "c",
       json::array({0, 18446744073709551616.0, std::numeric_limits<std::int64_t>::min(), 1.5e-7})},
      // Keys repeat freely across objects; only within one are they refused.
      {call_with_payload(R"([{"k":1},{"k":2}])"), "c", json::parse(R"([{"k":1},{"k":2}])")},
      {call_with_payload(nested(128, true)), "c", json::parse(nested(128, true))},
      {call_with_payload(nested(128, false)), "c", json::parse(nested(128, false))},
  };
  for (const auto& c : cases) {
    auto call = read_call(c.text);
    ASSERT_TRUE(call.ok()) << c.text.substr(0, 80) << ": " << call.error();
    EXPECT_EQ(call->command, c.command) << c.text.substr(0, 80);
    EXPECT_EQ(call->payload, c.payload) << c.text.substr(0, 80);
  }
}

// The not-found text names the command exactly as sent.
TEST(ChannelTexts, NotFound) { EXPECT_EQ(command_not_found_message("type_tex"), "Command type_tex not found"); }

}  // namespace
}  // namespace shell
