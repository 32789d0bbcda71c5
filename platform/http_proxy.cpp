/*
 * Decides how a request finds its proxy and keys cached proxy answers by scheme, host and port.
 * planProxy takes the first case that holds: automatic, then look-up (auto-detect or a PAC
 * address), then the user's named proxy, then the machine's. With none of them, the default
 * ProxyPlan is returned.
 */
#include "platform/http_proxy.hpp"

#include "platform/http_internal.hpp"

namespace tarnwick::http::detail {

ProxyPlan planProxy(bool automaticAvailable, const ProxySettings& s) {
  ProxyPlan p;
  if (automaticAvailable) {
    p.route = ProxyRoute::Automatic;
  } else if (s.autoDetect || !s.autoConfigUrl.empty()) {
    p.route = ProxyRoute::LookUp;
    // A PAC address names the configuration; WPAD only searches for one.
    p.autoConfigUrl = s.autoConfigUrl;
    // WPAD detection is asked for only when no PAC address is given.
    p.autoDetect = s.autoConfigUrl.empty();
    p.proxy = s.proxy;
    p.bypass = s.bypass;
  } else if (!s.proxy.empty()) {
    p.route = ProxyRoute::Named;
    p.proxy = s.proxy;
    p.bypass = s.bypass;
  } else if (!s.machineProxy.empty()) {
    p.route = ProxyRoute::Named;
    p.proxy = s.machineProxy;
    p.bypass = s.machineBypass;
  }
  return p;
}

std::string proxyCacheKey(std::string_view url) {
  const std::string scheme = lowerScheme(url);
  const std::size_t sep = url.find("://");
  if (scheme.empty() || sep == std::string_view::npos) return {};
  std::string_view authority = url.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // Anything up to the last '@' is user information and is dropped.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string host(authority);
  std::string port;
  // The port follows the last colon, unless that colon is inside an IPv6 literal.
  if (const std::size_t colon = host.rfind(':');
      colon != std::string::npos && host.find(']', colon) == std::string::npos) {
    port = host.substr(colon + 1);
    host.resize(colon);
  }
  if (host.empty()) return {};
  // A missing port becomes 443 for https and 80 for http; any other scheme keeps none.
  if (port.empty()) port = scheme == "https" ? "443" : scheme == "http" ? "80" : "";
  for (char& c : host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return scheme + "://" + host + (port.empty() ? "" : ":" + port);
}

}  // namespace tarnwick::http::detail
