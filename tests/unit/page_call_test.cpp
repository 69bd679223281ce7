// Argument extraction and the reply path of a page call.
#include <gtest/gtest.h>

#include "shell/app.hpp"
#include "shell/page_call.hpp"

namespace shell {
namespace {

using nlohmann::json;

PageCall call_of(std::string command, Payload payload) {
  PageCall call;
  call.command = std::move(command);
  call.payload = std::move(payload);
  return call;
}

enum class Kind { text, boolean, text_list };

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
  return {};
}

struct Refusal {
  const char* command;
  Payload payload;
  const char* key;
  Kind kind;
  std::string reason;
};

TEST(TakeArgument, RefusalTexts) {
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
    SCOPED_TRACE(std::holds_alternative<json>(c.payload) ? std::get<json>(c.payload).dump() : "bytes");
    EXPECT_EQ(error_of(call, c.key, c.kind),
              std::string("invalid args `") + c.key + "` for command `" + c.command + "`: " + c.reason);
  }
}

TEST(TakeArgument, TakesValuesAndLeavesTheCallAsItWas) {
  const auto call = call_of("press_key", json{{"key", "é\n"}, {"modifiers", json::array()}, {"enabled", false},
                                              {"list", {"a", ""}}, {"extra", 1}});
  EXPECT_EQ(*take_text(call, "key"), "é\n");
  EXPECT_EQ(*take_text(call, "key"), "é\n");
  EXPECT_TRUE(take_text_list(call, "modifiers")->empty());
  EXPECT_EQ(*take_text_list(call, "list"), (std::vector<std::string>{"a", ""}));
  EXPECT_FALSE(*take_bool(call, "enabled"));
}

struct TestApp : Application {};

TEST(TakeArgument, AppHandleComesFromTheCallNeverFromThePayload) {
  auto app = std::make_shared<TestApp>();
  auto bytes = call_of("get_version", RawBytes{1});
  bytes.app = app;
  EXPECT_EQ(take_app(bytes), app);
  auto forged = call_of("open_url", json{{"app", 5}, {"url", "u"}});
  forged.app = app;
  EXPECT_EQ(take_app(forged), app);
}

TEST(Reply, AnswersOnceThenIgnoresFurtherAnswers) {
  std::vector<std::string> answers;
  Reply reply([&](Result<json> answer) { answers.push_back(answer.ok() ? "resolve " + answer->dump() : "reject " + answer.error()); });
  EXPECT_TRUE(reply.pending());
  std::move(reply).reject("no \"quotes\" added");
  EXPECT_FALSE(reply.pending());
  std::move(reply).resolve(json(true));
  std::move(reply).reject("again");
  EXPECT_EQ(answers, std::vector<std::string>{"reject no \"quotes\" added"});

  Reply moved_from([&](Result<json> answer) { answers.push_back("resolve " + answer->dump()); });
  Reply owner = std::move(moved_from);
  std::move(owner).resolve(nullptr);
  EXPECT_EQ(answers.back(), "resolve null");
  EXPECT_EQ(answers.size(), 2u);
}

TEST(ChannelTexts, NotFound) { EXPECT_EQ(command_not_found_message("type_tex"), "Command type_tex not found"); }

}  // namespace
}  // namespace shell
