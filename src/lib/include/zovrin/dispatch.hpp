#pragma once
// The one handler of the page's calls to the application's own commands.
#include <optional>
#include <string_view>

#include "shell/page_call.hpp"
#include "shell/result.hpp"

namespace zovrin {

// Matches the call's name exactly against the 24 page commands, takes the
// row's arguments in order and runs its body, answering through the call's
// reply. False (call untouched) for every other name, and for a row whose
// body is not built yet, so the shell answers "Command NAME not found".
bool dispatch_page_command(shell::PageCall& call);

// The page command of exactly this name, or nothing.
std::optional<std::string_view> match_page_command(std::string_view name);

// Takes the named row's arguments the way dispatch does, in the row's order,
// and runs nothing: the first failure's text, or success. Nothing for a
// name that is no page command.
std::optional<shell::Result<void>> take_page_command_args(const shell::PageCall& call);

}  // namespace zovrin
