#pragma once
// A page's call of a native command as the command channel hands it to a
// handler, and the channel's argument extraction with its fixed texts.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/acl.hpp"
#include "shell/app_handle.hpp"
#include "shell/result.hpp"

namespace shell {

using RawBytes = std::vector<std::uint8_t>;
// What the page sent: a JSON value, or raw bytes.
using Payload = std::variant<nlohmann::json, RawBytes>;

// Answers one page call: resolve with a JSON value or reject with a plain
// text, once. The first answer empties the reply; later ones do nothing.
class Reply {
 public:
  using Sink = std::function<void(Result<nlohmann::json>)>;

  Reply() = default;
  explicit Reply(Sink sink) : sink_(std::move(sink)) {}
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&&) noexcept = default;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  // An unanswered reply stays unanswered: some calls are never answered.
  ~Reply() = default;

  void resolve(nlohmann::json value) && { answer(std::move(value)); }
  void reject(std::string message) && { answer(Error{std::move(message)}); }
  bool pending() const noexcept { return static_cast<bool>(sink_); }

 private:
  void answer(Result<nlohmann::json> answer);
  Sink sink_;
};

struct PageCall {
  std::string command;
  Payload payload;
  std::string window_label;
  std::string webview_label;
  // The access-table entries that admitted the call; they outlive it.
  std::vector<const acl::CommandGrant*> grants;
  Reply reply;
  // The application, from the calling webview; never from the payload.
  AppHandle app;
};

// A command handler gets every admitted call. Returning true means it took
// the reply (answered it, or handed it to a task); false leaves the call as
// it was, and the channel answers it with command_not_found_message.
using CommandHandler = std::function<bool(PageCall&)>;

std::string command_not_found_message(std::string_view command);

// "invalid args `KEY` for command `CMD`: REASON"
std::string invalid_args_message(std::string_view key, std::string_view command, std::string_view reason);

// Taking an argument changes nothing in the call. Each failure carries the
// full invalid-args text. The grants would narrow scoped arguments; none of
// these types is scoped.
Result<std::string> take_text(const PageCall& call, std::string_view key);
Result<bool> take_bool(const PageCall& call, std::string_view key);
Result<std::vector<std::string>> take_text_list(const PageCall& call, std::string_view key);
// The handle under the key `app`; never fails and never reads the payload.
AppHandle take_app(const PageCall& call);

// How a JSON reader names a value of the wrong type: null, boolean `true`,
// integer `5`, floating point `1.5`, string "x", sequence, map.
std::string describe_json_value(const nlohmann::json& value);

}  // namespace shell
