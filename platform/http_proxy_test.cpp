#include "platform/http_proxy.hpp"

#include <gtest/gtest.h>

namespace tarnwick::http::detail {
namespace {

TEST(ProxyPlan, TheAutomaticChoiceWinsThenTheLookUpThenFixedProxies) {
  ProxySettings everything;
  everything.autoDetect = true;
  everything.autoConfigUrl = "http://wpad.corp/proxy.pac";
  everything.proxy = "user-proxy:8080";
  everything.bypass = "<local>";
  everything.machineProxy = "machine-proxy:3128";
  ProxySettings wpadOnly;
  wpadOnly.autoDetect = true;
  ProxySettings fixedOnly;
  fixedOnly.proxy = "user-proxy:8080";
  fixedOnly.machineProxy = "machine-proxy:3128";
  ProxySettings machineOnly;
  machineOnly.machineProxy = "machine-proxy:3128";
  machineOnly.machineBypass = "*.corp";

  struct Case {
    const char* name;
    bool automatic;
    ProxySettings settings;
    ProxyPlan want;
  };
  const Case cases[] = {
      {"automatic available", true, everything, {.route = ProxyRoute::Automatic}},
      {"PAC address, fixed proxy as fallback",
       false,
       everything,
       {.route = ProxyRoute::LookUp,
        .proxy = "user-proxy:8080",
        .bypass = "<local>",
        .autoConfigUrl = "http://wpad.corp/proxy.pac"}},
      {"WPAD only", false, wpadOnly, {.route = ProxyRoute::LookUp, .autoDetect = true}},
      {"the user's fixed proxy before the machine's",
       false,
       fixedOnly,
       {.route = ProxyRoute::Named, .proxy = "user-proxy:8080"}},
      {"the machine's",
       false,
       machineOnly,
       {.route = ProxyRoute::Named, .proxy = "machine-proxy:3128", .bypass = "*.corp"}},
      {"nothing", false, ProxySettings{}, {.route = ProxyRoute::Direct}},
  };
  for (const Case& c : cases) EXPECT_EQ(planProxy(c.automatic, c.settings), c.want) << c.name;
}

TEST(ProxyPlan, LookUpsAreKeptPerSchemeHostAndPort) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://Game.Example.com/news.json?x#y", "http://game.example.com:80"},
      {"HTTPS://game.example.com", "https://game.example.com:443"},
      {"https://game.example.com:8443/a", "https://game.example.com:8443"},
      {"http://user:secret@game.example.com/a", "http://game.example.com:80"},
      {"http://[::1]:8080/x", "http://[::1]:8080"},
      {"http://[::1]/x", "http://[::1]:80"},
      {"no-scheme/x", ""},
      {"http:///x", ""},
  };
  for (const auto& [url, key] : cases) EXPECT_EQ(proxyCacheKey(url), key) << url;
}

}  // namespace
}  // namespace tarnwick::http::detail
