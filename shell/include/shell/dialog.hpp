#pragma once
// Open and save file dialogs for pages: `plugin:dialog|open` and
// `plugin:dialog|save`. Options (all optional): title, defaultPath,
// multiple, directory, filters [{name, extensions: ["png", ...]}].
// Replies the chosen path (a list with `multiple`), or null when cancelled.
#include <memory>

#include "shell/app.hpp"

namespace shell {

std::shared_ptr<Component> make_dialog_component();

}  // namespace shell
