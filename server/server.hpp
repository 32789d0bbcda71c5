/*
 * Declares the two server queries; each path is appended unchanged to the base URL, so it must
 * start with "/".
 */
#pragma once

#include <memory>
#include <string>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/http.hpp"
#include "server/records.hpp"

namespace tarnwick::server {

Result<InfoResponse> GetServerInfo(const Context& ctx, const std::string& path);
Result<NewsList> GetNews(const Context& ctx, const std::string& path);

}  // namespace tarnwick::server
