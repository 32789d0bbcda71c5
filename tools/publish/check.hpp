#pragma once

#include <span>
#include <string>

namespace tarnwick::publish {

// tarnwick-publish check URL [--key PUBLIC_KEY] [--deep] [--ca PEM]: reads a
// deployed game server as a launcher would and prints one row per finding
// ("ok", "warn" or "FAIL", what was checked, what was seen). Exit code 0 when
// nothing failed (warnings allowed), 1 when something did, 2 for bad usage.
int runCheck(std::span<const std::string> args);

}  // namespace tarnwick::publish
