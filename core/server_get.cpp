/*
 * Reads serverBaseURL at each call, so an override set at process start reaches every later GET.
 */
#include "core/server_get.hpp"

#include "core/settings.hpp"

namespace tarnwick::settings {

Result<std::unique_ptr<http::Response>> serverGET(const Context& ctx, const std::string& path,
                                                  const http::RequestOptions& opts) {
  const std::string url = std::string(serverBaseURL()) + path;
  return http::Client::shared().get(ctx, url, opts);
}

}  // namespace tarnwick::settings
