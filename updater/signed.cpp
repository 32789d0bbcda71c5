#include "updater/signed.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <tuple>

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"
#include "platform/fs.hpp"
#include "platform/path.hpp"
#include "updater/bytes_body.hpp"

namespace tarnwick::updater {

namespace {

struct Stamp {
  jsonio::DateTime SignedAt;
  static constexpr auto fields() { return std::tuple{jsonio::field("signed_at", &Stamp::SignedAt)}; }
};

bool earlier(const jsonio::DateTime& a, const jsonio::DateTime& b) {
  return std::tie(a.unixSeconds, a.nanos) < std::tie(b.unixSeconds, b.nanos);
}

// One reader-modifier of the record at a time within the process. (Across
// processes the last writer wins; each write is whole.)
std::mutex& recordMutex() {
  static std::mutex m;
  return m;
}

// Override for the CLI and tests; written before any reader runs.
std::optional<Trust>& overridden() {
  static std::optional<Trust> t;
  return t;
}

// Reading and writing the record only weakens the protection against older
// documents when it fails, so it never fails an update; but a player or
// operator must be able to see that the protection is off, each time.
void warnRecordUnreadable(const std::string& file, std::string_view why) {
  log::logf("Warning: {} cannot be read ({}); older signed documents are not refused until it can", file, why);
}

nlohmann::json readRecord(const std::string& file) {
  auto f = fs::ReadFile::open(file);
  if (!f) {
    // None yet: the first signed document this user accepts.
    if (!f.error().isNotFound()) warnRecordUnreadable(file, f.error().text);
    return nlohmann::json::object();
  }
  std::string text;
  char buf[4096];
  for (;;) {
    auto n = f->read(buf);
    if (!n) {
      warnRecordUnreadable(file, n.error().text);
      return nlohmann::json::object();
    }
    if (*n == 0) break;
    text.append(buf, *n);
    // The record holds two short lines; a larger file is not one.
    if (text.size() > 64 * 1024) {
      warnRecordUnreadable(file, "larger than 64 KiB");
      return nlohmann::json::object();
    }
  }
  auto j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) {
    warnRecordUnreadable(file, "not a JSON object");
    return nlohmann::json::object();
  }
  return j;
}

// Beside the record, then renamed over it: a reader finds the old record or
// the new one, never a mix.
Status writeRecord(const std::string& file, const nlohmann::json& record) {
  return fs::writeFileAtomically(file, record.dump(1) + "\n");
}

std::optional<jsonio::DateTime> signedAtIn(const nlohmann::json& record, std::string_view key) {
  auto it = record.find(std::string(key));
  if (it == record.end() || !it->is_string()) return std::nullopt;
  auto t = jsonio::parseRFC3339(it->get<std::string>());
  if (!t) return std::nullopt;
  return *t;
}

std::unexpected<Error> notValid(const SignedDocument& doc, const Error& cause) {
  return fail(Error::wrap(fmt::format("{} signature is not valid: {}", doc.name, cause.text), cause));
}

}  // namespace

Trust trustFromPem(std::string_view pem, std::string acceptedFile) {
  Trust t;
  t.acceptedFile = std::move(acceptedFile);
  if (pem.empty()) return t;
  if (auto keys = signature::readPublicKeysPem(pem)) t.keys = std::move(*keys);
  else t.keyError = keys.error();
  return t;
}

Trust builtInTrust() {
  if (overridden()) return *overridden();
  return trustFromPem(settings::publicKeyPem(), path::join({paths::userDataRoot(), std::string(kAcceptedFileName)}));
}

void overrideTrust(std::optional<Trust> trust) { overridden() = std::move(trust); }

std::optional<jsonio::DateTime> acceptedSignedAt(const std::string& acceptedFile, std::string_view key) {
  return signedAtIn(readRecord(acceptedFile), key);
}

std::string signedBytes(const SignedDocument& doc, std::string_view text) {
  std::string bytes;
  bytes.reserve(doc.kindLine.size() + text.size());
  bytes.append(doc.kindLine);
  bytes.append(text);
  return bytes;
}

Result<AcceptedStamp> checkSigned(const SignedDocument& doc, std::unique_ptr<http::Response>& resp,
                                  const std::string& address, const GetFn& get, std::size_t bodyLimit) {
  return checkSigned(doc, resp, address, get, bodyLimit, builtInTrust());
}

Result<AcceptedStamp> checkSigned(const SignedDocument& doc, std::unique_ptr<http::Response>& resp,
                                  const std::string& address, const GetFn& get, std::size_t bodyLimit,
                                  const Trust& trust) {
  if (!trust.enabled()) return AcceptedStamp{};
  if (trust.keyError) return notValid(doc, *trust.keyError);

  // The whole document first: what is verified is what is read afterwards.
  auto body = resp->readAll(bodyLimit);
  if (!body) return fail(body.error());
  const std::string url = resp->effectiveURL();
  resp.reset();  // its connection goes back to the pool for the signature

  signature::Signature sig;
  {
    const std::string sigAddress = address + std::string(kSignatureSuffix);
    auto answer = get(sigAddress);
    if (!answer) return notValid(doc, answer.error());
    if (int status = (*answer)->status(); status != 200)
      return notValid(doc, Error(fmt::format("{}: http {}", sigAddress, status)));
    auto text = (*answer)->readAll(kMaxSignatureFile);
    if (!text) return notValid(doc, text.error());
    auto read = signature::readSignatureFile(*text);
    if (!read) return notValid(doc, read.error());
    sig = *read;
  }
  // The kind line first: a signature made for another kind of document fails
  // here, before anything of the document is read.
  const std::string covered = signedBytes(doc, *body);
  if (std::ranges::none_of(trust.keys, [&](const auto& key) { return signature::verify(key, covered, sig); }))
    return failf("{} signature is not valid", doc.name);

  auto verified = std::make_unique<BytesBody>(std::move(*body), url);
  auto stamp = jsonio::decodeFirst<Stamp>(*verified, bodyLimit);
  if (!stamp) return fail(stamp.error());
  verified->rewind();
  if (stamp->SignedAt.isZero()) return failf("{} has no signed_at", doc.name);

  {
    std::lock_guard lock(recordMutex());
    const std::optional<jsonio::DateTime> newest = signedAtIn(readRecord(trust.acceptedFile), doc.key);
    if (newest && earlier(stamp->SignedAt, *newest))
      return failf("{} is older than the one already installed", doc.name);
  }

  resp = std::move(verified);
  return AcceptedStamp{doc, stamp->SignedAt, trust.acceptedFile};
}

void recordAccepted(const AcceptedStamp& stamp) {
  if (stamp.doc.key.empty()) return;
  std::lock_guard lock(recordMutex());
  nlohmann::json record = readRecord(stamp.acceptedFile);
  const std::optional<jsonio::DateTime> newest = signedAtIn(record, stamp.doc.key);
  // Another task may have accepted a newer one meanwhile; it stays.
  if (newest && !earlier(*newest, stamp.signedAt)) return;
  record[std::string(stamp.doc.key)] = jsonio::formatRFC3339(stamp.signedAt);
  // A record that cannot be written only weakens the protection against
  // older documents; it does not make this one less valid, and a data folder
  // that refuses writes must not stop every update.
  if (auto st = writeRecord(stamp.acceptedFile, record); !st)
    log::logf("Warning: {} cannot be written ({}); a {} signed before this one would not be refused next time",
              stamp.acceptedFile, st.error(), stamp.doc.name);
}

}  // namespace tarnwick::updater
