/*
 * Fetches the game server's status and news through settings::serverGET and decodes them into the
 * records of records.hpp, and toJson turns those records back into the JSON the page receives. Any
 * status other than 200 fails as "http <status>". GetServerInfo reads the whole body, logs each
 * step and rejects text after the JSON value. GetNews logs nothing and decodes only the first
 * value, so it neither reads nor waits for what follows.
 */
#include "server/server.hpp"

#include "core/log.hpp"
#include "core/server_get.hpp"
#include "core/settings.hpp"

namespace tarnwick::server {

nlohmann::json toJson(const InfoResponse& r) { return jsonio::toJson(r); }
nlohmann::json toJson(const NewsList& list) { return jsonio::toJson(list); }

namespace {
// The page asks again every 10 s; a server that never answers must not pile
// up calls forever, and no status or news answer is anywhere near 16 MiB.
http::RequestOptions queryOptions() { return {.totalTimeout = http::limits().queryTimeout}; }
}  // namespace

Result<InfoResponse> GetServerInfo(const Context& ctx, const std::string& path) {
  log::logf("GetServerInfo: Fetching {}", std::string(settings::serverBaseURL()) + path);
  auto resp = settings::serverGET(ctx, path, queryOptions());
  if (!resp) {
    log::logf("GetServerInfo: HTTP request failed: {}", resp.error());
    return fail(resp.error());
  }
  http::Response& r = **resp;
  const int status = r.status();
  log::logf("GetServerInfo: Response status: {}", status);

  if (status != 200) {
    // The read's own error is ignored: whatever part of the body arrived is logged, and the status
    // alone becomes the error.
    std::string body;
    (void)r.readInto(body, http::limits().maxJsonBody);  // a broken body still shows what arrived
    log::logf("GetServerInfo: Non-200 response body: {}", log::excerpt(body));
    return failf("http {}", status);
  }

  auto body = r.readAll(http::limits().maxJsonBody);
  if (!body) {
    log::logf("GetServerInfo: Failed to read response body: {}", body.error());
    return fail(body.error());
  }
  log::logf("GetServerInfo: Response body: {}", log::excerpt(*body));
  auto info = jsonio::decode<InfoResponse>(*body);
  if (!info) {
    log::logf("GetServerInfo: JSON decode failed: {}", info.error());
    log::logf("GetServerInfo: Raw response: {}", log::excerpt(*body));
    return fail(info.error());
  }
  log::logf("GetServerInfo: Success - Online={} (type: bool), Uptime={}, Players={}", info->Online,
            info->ServerInfo_.Uptime, info->Players_.Online);
  // Online=false is still a success; a null body decodes to an all-default record and ends up
  // here.
  if (!info->Online) log::logf("GetServerInfo: WARNING - Online field is false, but server might be online");
  return info;
}

Result<NewsList> GetNews(const Context& ctx, const std::string& path) {
  auto resp = settings::serverGET(ctx, path, queryOptions());
  if (!resp) return fail(resp.error());
  http::Response& r = **resp;
  if (r.status() != 200) return failf("http {}", r.status());
  // Stops after the first JSON value, so trailing text or a body that stays open neither fails nor
  // stalls the call.
  auto news = jsonio::decodeFirst<NewsResponse>(r, http::limits().maxJsonBody);
  if (!news) return fail(news.error());
  return std::move(news->NewsShort_);
}

}  // namespace tarnwick::server
