/*
 * Each server call here, taking an AppCore, fails with "not implemented", and both toJson
 * overloads return JSON null, so nothing touches the network.
 */
#include "server/server.hpp"

namespace tarnwick::server {
Result<std::unique_ptr<http::Response>> httpGET(const AppCore&, const std::string&) { return fail("not implemented"); }
Result<InfoResponse> GetServerInfo(const AppCore&, const std::string&) { return fail("not implemented"); }
Result<NewsList> GetNews(const AppCore&, const std::string&) { return fail("not implemented"); }
nlohmann::json toJson(const InfoResponse&) { return nullptr; }
nlohmann::json toJson(const NewsList&) { return nullptr; }
}  // namespace tarnwick::server
