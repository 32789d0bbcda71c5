#pragma once

#include "platform/http_proxy.hpp"

// What the WinHTTP client shows its own tests.
namespace tarnwick::http::detail {

// The proxy settings the session takes instead of the system's, with
// WinHTTP's automatic choice left out (the older systems' way). Only before
// the first request of the process.
void setProxySettingsForTesting(const ProxySettings& settings);

// Request handles whose state is still held: by a response, or by WinHTTP
// until the handle's HANDLE_CLOSING callback.
int openExchanges();

}  // namespace tarnwick::http::detail
