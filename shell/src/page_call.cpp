/*
 * Helpers for commands that a page calls. Reply hands exactly one answer to its sink, and the
 * take_* functions read typed arguments from a call's JSON payload. They report every failure as
 * an "invalid args" text. describe_json_value, format_float and the Debug quoting build the
 * "invalid type: …, expected …" part of those texts.
 */
#include "shell/page_call.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace shell {

// The sink is moved out and nulled before it runs, so a second answer, including one from inside
// the sink itself, finds no sink and does nothing. Nulling is explicit because a moved-from
// std::function is left in an unspecified state.
void Reply::answer(Result<nlohmann::json> answer) {
  if (!sink_) return;
  auto sink = std::move(sink_);
  sink_ = nullptr;
  sink(std::move(answer));
}

// For example, the command open gives "Command open not found".
std::string command_not_found_message(std::string_view command) {
  std::string text = "Command ";
  text += command;
  text += " not found";
  return text;
}

// For example, the key path, command open and reason r give "invalid args `path` for command
// `open`: r".
std::string invalid_args_message(std::string_view key, std::string_view command, std::string_view reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return text;
}

namespace {

// Rust's Debug form of a string: quoted, with \0 \t \r \n \\ \" and the
// control characters as \u{..}.
void append_debug_quoted(std::string& out, const std::string& s) {
  out += '"';
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    char hex[16];
    switch (c) {
      case '\0':
        out += "\\0";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '"':
        out += "\\\"";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7f) {
      std::snprintf(hex, sizeof hex, "\\u{%x}", c);
      out += hex;
    } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
      std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned char>(s[i + 1]));
      out += hex;
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

// Shortest round-trip digits laid out as the ryu crate prints them:
// 1.0, 1.5, 0.0001, 1e20, 1.5e-7.
std::string format_float(double value) {
  if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
  std::array<char, 64> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
  if (ec != std::errc{}) return "NaN";
  std::string_view sci(buf.data(), static_cast<std::size_t>(end - buf.data()));
  std::string sign;
  if (sci.front() == '-') {
    sign = "-";
    sci.remove_prefix(1);
  }
  const auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits += c;
  int exp10 = 0;
  auto exp_text = sci.substr(e_pos + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  // from_chars reads a negative exponent's sign itself. Only a leading '+' had to be removed.
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);
  const int length = static_cast<int>(digits.size());
  const int point = exp10 + 1;  // digits before the decimal point
  std::string out = sign;
  if (length <= point && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (0 < point && point <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  } else if (-5 < point && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits.substr(0, 1);
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(point - 1);
  }
  return out;
}

enum class Wanted { text, boolean, sequence };

std::string_view wanted_text(Wanted wanted) {
  switch (wanted) {
    case Wanted::text:
      return "a string";
    case Wanted::boolean:
      return "a boolean";
    case Wanted::sequence:
      return "a sequence";
  }
  return {};
}

// For example, 5 where text was wanted gives "invalid type: integer `5`, expected a string".
std::string invalid_type(const nlohmann::json& found, Wanted wanted) {
  std::string text = "invalid type: ";
  text += describe_json_value(found);
  text += ", expected ";
  text += wanted_text(wanted);
  return text;
}

// The member under `key`, or the invalid-args text for a bytes payload or
// a missing key.
Result<const nlohmann::json*> member(const PageCall& call, std::string_view key) {
  if (std::holds_alternative<RawBytes>(call.payload)) {
    std::string reason = "command ";
    reason += call.command;
    reason += " expected a value for key ";
    reason += key;
    reason += " but the IPC call used a bytes payload";
    return Error{invalid_args_message(key, call.command, reason)};
  }
  const auto& json = std::get<nlohmann::json>(call.payload);
  if (json.is_object()) {
    if (auto it = json.find(key); it != json.end()) return &*it;
  }
  std::string reason = "command ";
  reason += call.command;
  reason += " missing required key ";
  reason += key;
  return Error{invalid_args_message(key, call.command, reason)};
}

Error type_error(const PageCall& call, std::string_view key, const nlohmann::json& found, Wanted wanted) {
  return Error{invalid_args_message(key, call.command, invalid_type(found, wanted))};
}

}  // namespace

// Discarded values are described as null. Strings use the Debug quoting, so the text a becomes
// string "a".
std::string describe_json_value(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
    case T::discarded:
      return "null";
    case T::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case T::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case T::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case T::number_float:
      return "floating point `" + format_float(value.get<double>()) + "`";
    case T::string: {
      std::string text = "string ";
      append_debug_quoted(text, value.get_ref<const std::string&>());
      return text;
    }
    case T::array:
      return "sequence";
    case T::object:
      return "map";
    case T::binary:
      return "byte array";
  }
  return "null";
}

// For example, a call whose key holds true gives "invalid args `key` for command `cmd`: invalid
// type: boolean `true`, expected a string".
Result<std::string> take_text(const PageCall& call, std::string_view key) {
  auto found = member(call, key);
  if (!found) return Error{found.error()};
  const auto& value = **found;
  if (!value.is_string()) return type_error(call, key, value, Wanted::text);
  return value.get<std::string>();
}

Result<bool> take_bool(const PageCall& call, std::string_view key) {
  auto found = member(call, key);
  if (!found) return Error{found.error()};
  const auto& value = **found;
  if (!value.is_boolean()) return type_error(call, key, value, Wanted::boolean);
  return value.get<bool>();
}

// The first non-string element fails the whole list, and the text describes that element, not the
// array. For example, ["a",1] gives "invalid type: integer `1`, expected a string".
Result<std::vector<std::string>> take_text_list(const PageCall& call, std::string_view key) {
  auto found = member(call, key);
  if (!found) return Error{found.error()};
  const auto& value = **found;
  if (!value.is_array()) return type_error(call, key, value, Wanted::sequence);
  std::vector<std::string> texts;
  texts.reserve(value.size());
  for (const auto& element : value) {
    if (!element.is_string()) return type_error(call, key, element, Wanted::text);
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

AppHandle take_app(const PageCall& call) { return call.app; }

}  // namespace shell
