#pragma once

#include <functional>
#include <span>

#include "host/app.hpp"
#include "platform/shell.hpp"

namespace tarnwick {

// The launcher's entry sequence, from opening the log to starting a swapped-in
// successor. Always 0: the launcher has no failure exit. `adjust` sees the
// shell's options last, before the window opens (measuring builds add a
// binding there; the shipped launcher passes none).
int runLauncher(int argc, char** argv, const std::function<void(shell::Options&)>& adjust = {});

// The window, page and bindings handed to the desktop shell.
shell::Options launcherOptions(App& app, std::span<const shell::AssetFile> assets);

}  // namespace tarnwick
