#include "shell/call_text.hpp"

#include <cstdint>
#include <exception>
#include <vector>

namespace shell {

namespace {

using Json = nlohmann::json;

// Builds the call's JSON while the parser reads it, and stops the parser at
// the first key that is repeated or that a call does not have, or at a value
// that nests deeper than the limit: nothing deeper is ever built, so nothing
// later can recurse too far on it. The call's own object does not count: a
// payload that is an object or a list is at depth 1.
class CallReader {
 public:
  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return put(Json(value)); }
  bool string(Json::string_t& value) { return put(Json(std::move(value))); }
  bool binary(Json::binary_t&) { return fail("not JSON text"); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(Json::string_t& name) {
    if (open_.size() == 1 && name != "id" && name != "cmd" && name != "payload" && name != "bytes")
      return fail("unknown key `" + name + "`");
    auto& members = open_.back()->get_ref<Json::object_t&>();
    auto [slot, inserted] = members.try_emplace(name);
    if (!inserted) return fail("duplicate key `" + name + "`");
    slot_ = &slot->second;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return fail("not one JSON object");
  }

  Json& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  bool fail(std::string why) {
    if (error_.empty()) error_ = std::string(invalid_call_message) + ": " + std::move(why);
    return false;
  }
  // Where the next value goes: the root, the open array's end, or the slot
  // of the last key.
  Json* place(Json&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      auto& items = parent.get_ref<Json::array_t&>();
      items.push_back(std::move(value));
      return &items.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }
  bool put(Json&& value) {
    if (open_.empty()) return fail("not one JSON object");
    place(std::move(value));
    return true;
  }
  bool open(Json&& container) {
    if (open_.empty() && !container.is_object()) return fail("not one JSON object");
    // open_ holds the envelope and the containers inside it: its size is
    // the depth the new container would have.
    if (open_.size() > max_argument_depth)
      return fail("nested deeper than " + std::to_string(max_argument_depth) + " levels");
    open_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Json*> open_;
  Json* slot_ = nullptr;
  std::string error_;
};

}  // namespace

Result<CallText> read_call(std::string_view text) {
  // JSON has no raw NUL anywhere; the parser would take one for the end.
  if (text.find('\0') != std::string_view::npos)
    return Error{std::string(invalid_call_message) + ": not one JSON object"};
  CallReader reader;
  bool read = false;
  try {
    read = Json::sax_parse(text, &reader, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception&) {
    read = false;
  }
  if (!read) return Error{reader.error().empty() ? std::string(invalid_call_message) : reader.error()};
  Json& call = reader.root();
  auto id = call.find("id");
  auto cmd = call.find("cmd");
  if (id == call.end() || !id->is_number_unsigned() || cmd == call.end() || !cmd->is_string())
    return Error{std::string(invalid_call_message) + ": needs a numeric id and a command name"};
  CallText out;
  out.command = std::move(cmd->get_ref<std::string&>());
  auto payload = call.find("payload");
  auto bytes = call.find("bytes");
  if (bytes != call.end()) {
    if (payload != call.end()) return Error{std::string(invalid_call_message) + ": both payload and bytes"};
    if (!bytes->is_array()) return Error{std::string(invalid_call_message) + ": bytes must be numbers from 0 to 255"};
    RawBytes raw;
    raw.reserve(bytes->size());
    for (const auto& b : *bytes) {
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255)
        return Error{std::string(invalid_call_message) + ": bytes must be numbers from 0 to 255"};
      raw.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
    out.payload = std::move(raw);
  } else if (payload != call.end()) {
    out.payload = std::move(*payload);
  }
  return out;
}

}  // namespace shell
