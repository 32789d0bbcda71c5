#pragma once

#include <memory>
#include <string>

#include "core/app_core.hpp"
#include "platform/error.hpp"
#include "platform/http.hpp"
#include "server/records.hpp"

namespace tarnwick::server {

// GET of the server base URL followed directly by `path` (no separator added
// or removed), bound to the App context, through the shared client. The
// status code is not looked at. `opts` lets the status and news requests
// carry their time-out; the manifest passes none.
Result<std::unique_ptr<http::Response>> httpGET(const AppCore& app, const std::string& path,
                                                http::RequestOptions opts = {});

Result<InfoResponse> GetServerInfo(const AppCore& app, const std::string& path);
Result<NewsList> GetNews(const AppCore& app, const std::string& path);

}  // namespace tarnwick::server
