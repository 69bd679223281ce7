#include "zovrin/dispatch.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "zovrin/automation.hpp"
#include "zovrin/component_commands.hpp"
#include "zovrin/config/manifests.hpp"
#include "zovrin/permission_commands.hpp"
#include "zovrin/updates.hpp"
#include "zovrin/visibility.hpp"
#include "zovrin/window_commands.hpp"

namespace zovrin {

namespace {

// ---- Arguments: a key and a type each, taken in the order listed ---------

template <std::size_t N>
struct Key {
  char chars[N]{};
  constexpr Key(const char (&text)[N]) { std::copy_n(text, N, chars); }  // NOLINT: implicit on purpose
  constexpr std::string_view view() const { return {chars, N - 1}; }
};

template <Key K, class T>
struct Arg {
  static constexpr std::string_view key = K.view();
  using type = T;
};

using Handle = Arg<"app", shell::AppHandle>;
template <Key K>
using Text = Arg<K, std::string>;
template <Key K>
using Flag = Arg<K, bool>;
template <Key K>
using TextList = Arg<K, std::vector<std::string>>;

template <class T>
shell::Result<T> take(const shell::PageCall& call, std::string_view key) {
  if constexpr (std::is_same_v<T, shell::AppHandle>) {
    return shell::take_app(call);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return shell::take_text(call, key);
  } else if constexpr (std::is_same_v<T, bool>) {
    return shell::take_bool(call, key);
  } else {
    static_assert(std::is_same_v<T, std::vector<std::string>>);
    return shell::take_text_list(call, key);
  }
}

template <class... A>
struct Args;

template <>
struct Args<> {
  using Values = std::tuple<>;
  static shell::Result<Values> take(const shell::PageCall&) { return std::tuple<>{}; }
};

// The first failure ends the taking: later keys are not read.
template <class First, class... Rest>
struct Args<First, Rest...> {
  using Values = std::tuple<typename First::type, typename Rest::type...>;
  static shell::Result<Values> take(const shell::PageCall& call) {
    auto first = zovrin::take<typename First::type>(call, First::key);
    if (!first) return shell::Error{first.error()};
    auto rest = Args<Rest...>::take(call);
    if (!rest) return shell::Error{rest.error()};
    return std::tuple_cat(std::make_tuple(std::move(*first)), std::move(*rest));
  }
};

// ---- Replies ---------------------------------------------------------------

// A value resolves with its JSON form (records through their to_json).
template <class T>
void answer(shell::Reply& reply, T value) {
  std::move(reply).resolve(nlohmann::json(std::move(value)));
}

template <class T>
void answer(shell::Reply& reply, shell::Result<T> result) {
  if (result) {
    std::move(reply).resolve(nlohmann::json(std::move(*result)));
  } else {
    std::move(reply).reject(result.error());
  }
}

void answer(shell::Reply& reply, const shell::Result<void>& result) {
  if (result) {
    std::move(reply).resolve(nullptr);
  } else {
    std::move(reply).reject(result.error());
  }
}

// ---- Rows ------------------------------------------------------------------

struct Row {
  std::string_view name;
  shell::Result<void> (*take_args)(const shell::PageCall&);
  bool (*run)(shell::PageCall&);
};

template <class A>
shell::Result<void> take_only(const shell::PageCall& call) {
  auto taken = A::take(call);
  if (!taken) return shell::Error{taken.error()};
  return {};
}

// The row's arguments; when one cannot be taken the call is rejected with
// its text and nothing comes back.
template <class A>
std::optional<typename A::Values> take_or_reject(shell::PageCall& call) {
  auto taken = A::take(call);
  if (!taken) {
    std::move(call.reply).reject(taken.error());
    return std::nullopt;
  }
  return std::move(*taken);
}

// Runs on the calling (main) thread to the end and answers the call.
template <class A, auto Body>
bool run_here(shell::PageCall& call) {
  auto taken = take_or_reject<A>(call);
  if (!taken) return true;
  using Returned = decltype(std::apply(Body, std::move(*taken)));
  if constexpr (std::is_void_v<Returned>) {
    std::apply(Body, std::move(*taken));
    std::move(call.reply).resolve(nullptr);
  } else {
    answer(call.reply, std::apply(Body, std::move(*taken)));
  }
  return true;
}

// Runs on the automation worker after every automation call taken before
// it, and answers when done; the body gets the worker's backend first when
// it takes one.
template <class A, auto Body>
bool run_on_worker(shell::PageCall& call) {
  auto taken = take_or_reject<A>(call);
  if (!taken) return true;
  auto reply = std::make_shared<shell::Reply>(std::move(call.reply));
  auto args = std::make_shared<typename A::Values>(std::move(*taken));
  automation_worker().submit([reply, args](DesktopAutomation& desktop) {
    answer(*reply, std::apply(
                       [&desktop](auto&&... values) {
                         if constexpr (std::is_invocable_v<decltype(Body), DesktopAutomation&, decltype(values)...>)
                           return Body(desktop, std::move(values)...);
                         else
                           return Body(std::move(values)...);
                       },
                       std::move(*args)));
  });
  return true;
}

// Starts on the calling (main) thread; the body gets, after its arguments,
// a function that answers the call once the result is there.
template <class A, auto Body>
bool run_answer_later(shell::PageCall& call) {
  auto taken = take_or_reject<A>(call);
  if (!taken) return true;
  auto reply = std::make_shared<shell::Reply>(std::move(call.reply));
  std::apply(
      [&](auto&&... args) {
        Body(std::move(args)..., [reply](shell::Result<std::string> result) { answer(*reply, std::move(result)); });
      },
      std::move(*taken));
  return true;
}

// What a task that runs a body answers: the body's result, or only its
// failure (on success such a body does not return).
enum class TaskAnswers { result, failure };

// Moves the call, reply included, into a task of its own on the async run
// time that runs the body and answers the call as `Answers` says.
template <class A, auto Body, TaskAnswers Answers>
bool run_as_task(shell::PageCall& call) {
  auto taken = take_or_reject<A>(call);
  if (!taken) return true;
  shell::spawn([](shell::Reply reply, typename A::Values args) -> shell::Task<void> {
    auto body = std::apply(Body, std::move(args));
    auto result = co_await std::move(body);
    if constexpr (Answers == TaskAnswers::result)
      answer(reply, std::move(result));
    else if (!result)
      std::move(reply).reject(result.error());
  }(std::move(call.reply), std::move(*taken)));
  return true;
}

template <Key Name, class A, auto Body>
constexpr Row sync_row() {
  return Row{Name.view(), &take_only<A>, &run_here<A, Body>};
}
template <Key Name, class A, auto Body>
constexpr Row worker_row() {
  return Row{Name.view(), &take_only<A>, &run_on_worker<A, Body>};
}
template <Key Name, class A, auto Body>
constexpr Row later_row() {
  return Row{Name.view(), &take_only<A>, &run_answer_later<A, Body>};
}
template <Key Name, class A, auto Body>
constexpr Row async_row() {
  return Row{Name.view(), &take_only<A>, &run_as_task<A, Body, TaskAnswers::result>};
}
template <Key Name, class A, auto Body>
constexpr Row unanswered_row() {
  return Row{Name.view(), &take_only<A>, &run_as_task<A, Body, TaskAnswers::failure>};
}

// In length order, so matching compares only names of the call's length.
// Every row has its body; the automation commands run on the automation
// worker, the two update commands as tasks on the async run time.
constexpr std::array<Row, 24> rows = {
    sync_row<"open_url", Args<Handle, Text<"url">>, &open_url>(),
    worker_row<"type_text", Args<Text<"text">>, &type_text>(),
    worker_row<"press_key", Args<Text<"key">, TextList<"modifiers">>, &press_key>(),
    sync_row<"get_version", Args<Handle>, &get_version>(),
    sync_row<"hide_window", Args<Handle>, &hide_window>(),
    worker_row<"activate_app", Args<Text<"name">>, &activate_app>(),
    sync_row<"reload_window", Args<Handle>, &reload_window>(),
    unanswered_row<"install_update", Args<Handle>, &install_update>(),
    later_row<"clipboard_read", Args<Handle>, &clipboard_read>(),
    sync_row<"minimize_window", Args<Handle>, &minimize_window>(),
    sync_row<"maximize_window", Args<Handle>, &maximize_window>(),
    worker_row<"run_applescript", Args<Text<"script">>, &run_applescript>(),
    worker_row<"get_browser_tab", Args<>, &get_browser_tab>(),
    sync_row<"clipboard_write", Args<Handle, Text<"text">>, &clipboard_write>(),
    worker_row<"get_running_apps", Args<>, &get_running_apps>(),
    worker_row<"check_permissions", Args<>, &check_permissions>(),
    async_row<"check_for_updates", Args<Handle>, &check_for_updates>(),
    sync_row<"send_notification", Args<Handle, Text<"title">, Text<"body">>, &send_notification>(),
    sync_row<"open_browser_auth", Args<Handle, Text<"provider">>, &open_browser_auth>(),
    worker_row<"get_frontmost_app", Args<>, &get_frontmost_app>(),
    sync_row<"request_permission", Args<Handle, Text<"permType">>, &request_permission>(),
    sync_row<"get_launch_at_login", Args<Handle>, &get_launch_at_login>(),
    sync_row<"set_launch_at_login", Args<Handle, Flag<"enabled">>, &set_launch_at_login>(),
    worker_row<"get_active_window_title", Args<>, &get_active_window_title>(),
};

constexpr std::size_t shortest = 8;
constexpr std::size_t longest = 23;

constexpr bool rows_match_access_table() {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0 && rows[i - 1].name.size() > rows[i].name.size()) return false;
    if (rows[i].name.size() < shortest || rows[i].name.size() > longest) return false;
    if (std::find(config::page_commands.begin(), config::page_commands.end(), rows[i].name) ==
        config::page_commands.end())
      return false;
    for (std::size_t j = 0; j < i; ++j)
      if (rows[j].name == rows[i].name) return false;
  }
  return true;
}
static_assert(rows_match_access_table(), "the rows must be the granted page commands, distinct, in length order");

// first_of_length[n]: index of the first row whose name has n bytes or more.
constexpr auto first_of_length = [] {
  std::array<std::uint8_t, longest + 2> first{};
  for (std::size_t n = 0; n < first.size(); ++n) {
    std::size_t i = 0;
    while (i < rows.size() && rows[i].name.size() < n) ++i;
    first[n] = static_cast<std::uint8_t>(i);
  }
  return first;
}();

const Row* find_row(std::string_view name) {
  const std::size_t n = name.size();
  if (n < shortest || n > longest) return nullptr;
  for (std::size_t i = first_of_length[n]; i < first_of_length[n + 1]; ++i)
    if (rows[i].name == name) return &rows[i];
  return nullptr;
}

}  // namespace

bool dispatch_page_command(shell::PageCall& call) {
  const Row* row = find_row(call.command);
  return row != nullptr && row->run(call);
}

std::optional<std::string_view> match_page_command(std::string_view name) {
  if (const Row* row = find_row(name)) return row->name;
  return std::nullopt;
}

std::optional<shell::Result<void>> take_page_command_args(const shell::PageCall& call) {
  if (const Row* row = find_row(call.command)) return row->take_args(call);
  return std::nullopt;
}

}  // namespace zovrin
