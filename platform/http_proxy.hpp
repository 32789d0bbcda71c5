#pragma once

#include <string>
#include <string_view>

// How the Windows client finds the proxy for a request, as far as it can be
// decided without the network. Portable so that it is tested everywhere.
namespace tarnwick::http::detail {

// The proxy settings of the machine: the current user's (Internet Options)
// and WinHTTP's own machine-wide one (netsh winhttp).
struct ProxySettings {
  bool autoDetect = false;    // WPAD
  std::string autoConfigUrl;  // a PAC file's address
  std::string proxy, bypass;  // the user's fixed proxy
  std::string machineProxy, machineBypass;
};

enum class ProxyRoute {
  Automatic,  // WinHTTP chooses on its own (Windows 8.1 and later)
  LookUp,     // the automatic configuration is asked once per host
  Named,      // one fixed proxy
  Direct,
};

struct ProxyPlan {
  ProxyRoute route = ProxyRoute::Direct;
  // Named: the proxy. LookUp: the proxy used where the look-up finds none
  // (empty: direct), as Internet Options falls back to its fixed proxy.
  std::string proxy, bypass;
  // LookUp: WPAD, or the PAC file at this address.
  bool autoDetect = false;
  std::string autoConfigUrl;

  bool operator==(const ProxyPlan&) const = default;
};

// WinHTTP's automatic choice where it is offered; otherwise the user's
// automatic configuration looked up per host, then the user's fixed proxy,
// then the machine's, then none.
ProxyPlan planProxy(bool automaticAvailable, const ProxySettings& settings);

// What a looked-up proxy is kept under: "scheme://host:port" in lower case,
// the port filled in from the scheme; no user name, path, query or fragment.
// Empty for an address without a scheme or host.
std::string proxyCacheKey(std::string_view url);

}  // namespace tarnwick::http::detail
