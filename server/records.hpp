#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json.hpp"

// The status and news answers of the game's web server, under their JSON keys.
namespace tarnwick::server {

using DateTime = jsonio::DateTime;
using IconID = std::uint8_t;  // 0..255; anything else fails the reading

struct ServerInfo {
  std::string Uptime, IP, ServerName, Port, Location, URL, Server, Version, Client;
  static constexpr auto fields() {
    using S = ServerInfo;
    return std::tuple{jsonio::field("Uptime", &S::Uptime),   jsonio::field("IP", &S::IP),
                      jsonio::field("ServerName", &S::ServerName), jsonio::field("Port", &S::Port),
                      jsonio::field("Location", &S::Location), jsonio::field("URL", &S::URL),
                      jsonio::field("Server", &S::Server),   jsonio::field("Version", &S::Version),
                      jsonio::field("Client", &S::Client)};
  }
};

struct Players {
  std::int64_t Online = 0, Max = 0, Peak = 0;
  static constexpr auto fields() {
    return std::tuple{jsonio::field("Online", &Players::Online), jsonio::field("Max", &Players::Max),
                      jsonio::field("Peak", &Players::Peak)};
  }
};

struct InfoResponse {
  std::string Version;
  bool Online = false;
  ServerInfo ServerInfo_;  // trailing "_": a member may not share its type's name
  Players Players_;
  static constexpr auto fields() {
    using R = InfoResponse;
    return std::tuple{jsonio::field("Version", &R::Version), jsonio::field("Online", &R::Online),
                      jsonio::field("ServerInfo", &R::ServerInfo_), jsonio::field("Players", &R::Players_)};
  }
};

struct NewsShort {
  DateTime CreatedAt;
  IconID IconID_ = 0;
  std::string Description;
  std::int64_t Id = 0;
  std::string Title;
  static constexpr auto fields() {
    using N = NewsShort;
    return std::tuple{jsonio::field("CreatedAt", &N::CreatedAt), jsonio::field("IconID", &N::IconID_),
                      jsonio::field("Description", &N::Description), jsonio::field("Id", &N::Id),
                      jsonio::field("Title", &N::Title)};
  }
};

// Absent when the answer had no "NewsShort" or null there; the page gets null.
using NewsList = std::optional<std::vector<NewsShort>>;

// The news items kept from an answer; the page shows three. Later items are
// read and dropped, so no answer makes the launcher hold (or send the page)
// more than this many.
inline constexpr std::size_t kMaxNewsItems = 100;

struct NewsResponse {
  NewsList NewsShort_;
  static constexpr auto fields() {
    return std::tuple{jsonio::field("NewsShort", &NewsResponse::NewsShort_, jsonio::keepFirst(kMaxNewsItems))};
  }
};

// The JSON the page receives.
nlohmann::json toJson(const InfoResponse& r);
nlohmann::json toJson(const NewsList& list);

}  // namespace tarnwick::server
