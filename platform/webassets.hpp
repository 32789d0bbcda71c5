#pragma once

#include <span>

#include "platform/shell.hpp"

// The page's file set carried inside the executable. The table is generated at
// build time from a built file set (cmake/webassets.cmake); each executable
// links exactly one such table.
namespace tarnwick::webassets {

// Every file of the set, paths relative to its root ("index.html",
// "assets/index-abc.js"), sorted by path.
std::span<const shell::AssetFile> files();

}  // namespace tarnwick::webassets
