#pragma once

// Cases every HTTP backend's tests share.
namespace tarnwick::testing {

// Addresses the client refuses before sending anything, and how its error begins.
struct RefusedAddress {
  const char* url;
  const char* error;
};
inline constexpr RefusedAddress kRefusedAddresses[] = {
    {"file:///etc/passwd", R"(Get "file:///etc/passwd": unsupported protocol scheme "file")"},
    {"FTP://127.0.0.1/x", R"(Get "FTP://127.0.0.1/x": unsupported protocol scheme "ftp")"},
    {"127.0.0.1/x", "parse \"127.0.0.1/x\": "},
    {"http://127.0.0.1:99999/", "parse \"http://127.0.0.1:99999/\": "},
    {"http://bad host/", "parse \"http://bad host/\": "},
};

// Why a test on an https loopback server is skipped where the test server
// has no TLS (the Windows build: no OpenSSL there).
inline constexpr const char* kNoTlsServer =
    "needs an https loopback server, which the Windows test server lacks (no OpenSSL in that build); WinHTTP's "
    "https is tested through tarnwick-cli.exe against nginx";

}  // namespace tarnwick::testing
