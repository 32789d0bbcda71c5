#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnwick::server {

struct ServerInfo {
  std::string Uptime, IP, ServerName, Port, Location, URL, Server, Version, Client;
};

struct Players {
  std::int64_t Online = 0, Max = 0, Peak = 0;
};

struct InfoResponse {
  std::string Version;
  bool Online = false;
  ServerInfo ServerInfo_;
  Players Players_;
};

struct NewsShort {
  std::string CreatedAt;  // placeholder until the date-time type lands
  std::int64_t IconID = 0;
  std::string Description;
  std::int64_t Id = 0;
  std::string Title;
};

using NewsList = std::optional<std::vector<NewsShort>>;

// The JSON the page receives.
nlohmann::json toJson(const InfoResponse& r);
nlohmann::json toJson(const NewsList& list);

}  // namespace tarnwick::server
