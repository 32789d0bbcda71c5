#pragma once

#include <memory>
#include <string>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/http.hpp"

namespace tarnwick::settings {

// GET of the server base URL followed directly by `path` (no separator added
// or removed), bound to `ctx`, through the shared client. The status code is
// not looked at.
Result<std::unique_ptr<http::Response>> serverGET(const Context& ctx, const std::string& path,
                                                  const http::RequestOptions& opts = {});

}  // namespace tarnwick::settings
