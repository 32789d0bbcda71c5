#include "platform/desktop.hpp"
#include "platform/process.hpp"

namespace tarnwick::desktop {

Status openURL(const std::string& url) {
  // xdg-open picks the desktop's handler; it is found on PATH like any
  // command, which also lets tests put a stand-in in its place.
  auto child = process::start({.program = "xdg-open", .args = {url}, .workingDir = std::nullopt, .searchPath = true});
  if (!child) return fail(child.error());
  process::reapWhenDone(std::move(*child));
  return {};
}

Status openFolder(const std::string& dir) {
  // xdg-open hands a folder to the desktop's file manager; a path beginning
  // with "-" would read as an option, so a relative one is anchored.
  return openURL(dir.starts_with('-') ? "./" + dir : dir);
}

}  // namespace tarnwick::desktop
