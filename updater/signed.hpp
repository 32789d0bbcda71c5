#pragma once

// Signed documents: the manifest and the launcher description, when the
// launcher is built with a public key (TARNWICK_PUBLIC_KEY). Each is then
// checked at its fetch point, before a byte of it is read as JSON:
//
//   document at ADDRESS           the exact bytes that were signed
//   signature at ADDRESS + ".sig" base64 of the 64-byte ECDSA P-256 r || s
//                                 (platform/signature.hpp)
//
// and must carry "signed_at" (RFC 3339) no older than the newest one this
// user's launcher has accepted for that document, kept in the data folder.
// Without a built-in key none of this runs: no signature is fetched, and the
// bodies are read as they arrive.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/http.hpp"
#include "platform/json.hpp"
#include "platform/signature.hpp"

namespace tarnwick::updater {

// A signed document: its name in error texts and its key in the record of
// accepted publish times.
struct SignedDocument {
  std::string_view name;
  std::string_view key;
};
inline constexpr SignedDocument kSignedManifest{"manifest", "manifest"};
inline constexpr SignedDocument kSignedLauncher{"launcher description", "launcher"};

inline constexpr std::string_view kSignatureSuffix = ".sig";
// A signature file is 89 bytes (88 of base64 and a line break); anything past
// this is not one, and is not read any further.
inline constexpr std::size_t kMaxSignatureFile = 1024;
inline constexpr std::string_view kAcceptedFileName = "signed-documents.json";

// What documents are checked against.
struct Trust {
  // A signature by any of them is accepted (two during a key rotation).
  std::vector<signature::PublicKey> keys;
  // Set when a key was built in but cannot be read: every check then fails,
  // so a broken key never turns the checks off.
  std::optional<Error> keyError;
  // Where the newest accepted signed_at of each document is kept.
  std::string acceptedFile;

  bool enabled() const { return !keys.empty() || keyError.has_value(); }
};

// The keys of a PEM text (empty text: no keys, checks off).
Trust trustFromPem(std::string_view pem, std::string acceptedFile);
// The keys built in, the record in the per-user data folder; or what
// overrideTrust set.
Trust builtInTrust();
// For the headless CLI and tests only, before any task runs; nullopt goes
// back to the built-in trust.
void overrideTrust(std::optional<Trust> trust);

// One request of the document's own kind (the pass's GET of a path below the
// server, the self-update's GET of a full address).
using GetFn = std::function<Result<std::unique_ptr<http::Response>>(const std::string& address)>;

// The check at a fetch point, once the document's answer `resp` (from
// `address`) has status 200. When `trust` checks signatures: reads the whole
// body (at most `bodyLimit` bytes), gets ADDRESS.sig through `get`, verifies
// the exact bytes, requires signed_at no older than the one recorded and
// records it; `resp` then becomes a response over the verified bytes, which
// the caller reads as before. Nothing is recorded on failure. When it does
// not, `resp` is left alone.
//
// Errors: "%s signature is not valid" (wrong or unreadable signature), with
// ": " and the cause when the signature could not be fetched or read;
// "%s has no signed_at"; "%s is older than the one already installed".
Status checkSigned(const SignedDocument& doc, std::unique_ptr<http::Response>& resp, const std::string& address,
                   const GetFn& get, std::size_t bodyLimit, const Trust& trust);
Status checkSigned(const SignedDocument& doc, std::unique_ptr<http::Response>& resp, const std::string& address,
                   const GetFn& get, std::size_t bodyLimit);

// The record of accepted publish times: document key -> signed_at. A missing
// or unreadable record is empty.
std::optional<jsonio::DateTime> acceptedSignedAt(const std::string& acceptedFile, std::string_view key);

}  // namespace tarnwick::updater
