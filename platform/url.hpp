#pragma once

#include <string>
#include <string_view>

// Turning texts into request addresses.
namespace tarnwick::url {

// A relative file path as the path of an address: every byte other than the
// unreserved characters (ASCII letters, digits, "-", ".", "_", "~") and "/"
// is percent-encoded, so the server receives the file's own name whatever it
// holds: a blank, "#", "?", "%", a backslash or UTF-8.
std::string escapePath(std::string_view path);

// An address given by the server, made fit for a request the way a browser
// does it: blanks, control bytes and every byte outside ASCII are
// percent-encoded; everything else, "%", "?" and "#" included, stays as given.
std::string escapeAddress(std::string_view address);

// The host of an absolute address ("https://user@Host:8443/x" gives "Host";
// an IPv6 literal without its brackets); empty when it has none.
std::string hostOf(std::string_view address);

}  // namespace tarnwick::url
