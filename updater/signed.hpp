#pragma once

// Signed documents: the manifest and the launcher description, when the
// launcher is built with a public key (TARNWICK_PUBLIC_KEY). Each is then
// checked at its fetch point, before a byte of it is read as JSON:
//
//   document at ADDRESS           the exact bytes that were signed, after
//                                 the document's kind line (below)
//   signature at ADDRESS + ".sig" base64 of the 64-byte ECDSA P-256 r || s
//                                 (platform/signature.hpp) of the kind line
//                                 followed by the document's bytes
//
// The kind line is not served: both sides put it in front of the document
// when they sign and verify. It binds each signature to one kind, so a
// validly signed launcher description served at the manifest's address (or
// the reverse) fails as a bad signature before a byte of it is read.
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

// A signed document: its name in error texts, its key in the record of
// accepted publish times, and the kind line signed ahead of its bytes.
struct SignedDocument {
  std::string_view name;
  std::string_view key;
  std::string_view kindLine;
};
inline constexpr SignedDocument kSignedManifest{"manifest", "manifest", "tarnwick-manifest-v1\n"};
inline constexpr SignedDocument kSignedLauncher{"launcher description", "launcher", "tarnwick-launcher-v1\n"};

// The bytes a signature of `doc`'s kind covers: its kind line, then `text`.
std::string signedBytes(const SignedDocument& doc, std::string_view text);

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

// A verified document's publish time, to be recorded once the caller has
// read the document and accepted it as its kind (recordAccepted). Empty when
// no check ran.
struct AcceptedStamp {
  SignedDocument doc;  // its key empty: nothing to record
  jsonio::DateTime signedAt;
  std::string acceptedFile;
};

// The check at a fetch point, once the document's answer `resp` (from
// `address`) has status 200. When `trust` checks signatures: reads the whole
// body (at most `bodyLimit` bytes), gets ADDRESS.sig through `get`, verifies
// the kind line and the exact bytes, and requires signed_at no older than the
// one recorded; `resp` then becomes a response over the verified bytes, which
// the caller reads as before, and the stamp returned is handed to
// recordAccepted once the caller has accepted what it read. When it does not,
// `resp` is left alone and the stamp is empty.
//
// Errors: "%s signature is not valid" (wrong or unreadable signature, or one
// made for another kind of document), with ": " and the cause when the
// signature could not be fetched or read; "%s has no signed_at"; "%s is
// older than the one already installed".
Result<AcceptedStamp> checkSigned(const SignedDocument& doc, std::unique_ptr<http::Response>& resp,
                                  const std::string& address, const GetFn& get, std::size_t bodyLimit,
                                  const Trust& trust);
Result<AcceptedStamp> checkSigned(const SignedDocument& doc, std::unique_ptr<http::Response>& resp,
                                  const std::string& address, const GetFn& get, std::size_t bodyLimit);

// Records the stamp's time as the newest accepted of its document, unless a
// newer one is recorded already. A record that cannot be written is logged as
// a warning and does not fail the caller.
void recordAccepted(const AcceptedStamp& stamp);

// The record of accepted publish times: document key -> signed_at. A missing
// or unreadable record is empty (an unreadable one is logged as a warning:
// the rollback check is off for that read).
std::optional<jsonio::DateTime> acceptedSignedAt(const std::string& acceptedFile, std::string_view key);

}  // namespace tarnwick::updater
