#pragma once

#include <memory>
#include <string>

#include "host/app_core.hpp"
#include "platform/error.hpp"
#include "platform/http.hpp"
#include "server/records.hpp"

namespace tarnwick::server {

// GET of the server base URL followed directly by `path`, bound to the App context.
Result<std::unique_ptr<http::Response>> httpGET(const AppCore& app, const std::string& path);

Result<InfoResponse> GetServerInfo(const AppCore& app, const std::string& path);
Result<NewsList> GetNews(const AppCore& app, const std::string& path);

}  // namespace tarnwick::server
