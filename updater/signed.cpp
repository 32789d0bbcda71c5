#include "updater/signed.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <tuple>

#include <nlohmann/json.hpp>

#include "core/paths.hpp"
#include "core/settings.hpp"
#include "platform/fs.hpp"
#include "platform/path.hpp"

namespace tarnwick::updater {

namespace {

// The verified bytes, read by the caller exactly as it reads a live body.
class VerifiedBody final : public http::Response {
 public:
  VerifiedBody(std::string body, std::string url) : body_(std::move(body)), url_(std::move(url)) {}
  int status() const override { return 200; }
  std::optional<std::int64_t> contentLength() const override { return static_cast<std::int64_t>(body_.size()); }
  bool decompressed() const override { return false; }
  std::string effectiveURL() const override { return url_; }
  Result<std::size_t> read(std::span<char> buf) override {
    const std::size_t n = std::min(buf.size(), body_.size() - pos_);
    std::memcpy(buf.data(), body_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  // Back to the first byte, for the next reader.
  void rewind() { pos_ = 0; }

 private:
  std::string body_;
  std::string url_;
  std::size_t pos_ = 0;
};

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

nlohmann::json readRecord(const std::string& file) {
  auto f = fs::ReadFile::open(file);
  if (!f) return nlohmann::json::object();
  std::string text;
  char buf[4096];
  for (;;) {
    auto n = f->read(buf);
    if (!n) return nlohmann::json::object();
    if (*n == 0) break;
    text.append(buf, *n);
    // The record holds two short lines; a larger file is not one.
    if (text.size() > 64 * 1024) return nlohmann::json::object();
  }
  auto j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  return j.is_object() ? j : nlohmann::json::object();
}

// Beside the record, then renamed over it: a reader finds the old record or
// the new one, never a mix.
Status writeRecord(const std::string& file, const nlohmann::json& record) {
  const std::string dir = path::dir(file);
  if (auto st = fs::mkdirAll(dir, 0755); !st) return st;
  const std::string tmp = file + ".tmp";
  auto f = fs::WriteFile::create(tmp);
  if (!f) return fail(f.error());
  Status st = f->write(record.dump(1) + "\n");
  if (st) st = f->sync();
  if (Status closed = f->close(); st && !closed) st = closed;
  if (st) st = fs::rename(tmp, file);
  if (!st) {
    (void)fs::remove(tmp);
    return st;
  }
  (void)fs::syncDir(dir);
  return {};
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

Status checkSigned(const SignedDocument& doc, std::unique_ptr<http::Response>& resp, const std::string& address,
                   const GetFn& get, std::size_t bodyLimit) {
  return checkSigned(doc, resp, address, get, bodyLimit, builtInTrust());
}

Status checkSigned(const SignedDocument& doc, std::unique_ptr<http::Response>& resp, const std::string& address,
                   const GetFn& get, std::size_t bodyLimit, const Trust& trust) {
  if (!trust.enabled()) return {};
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
  if (std::ranges::none_of(trust.keys, [&](const auto& key) { return signature::verify(key, *body, sig); }))
    return failf("{} signature is not valid", doc.name);

  auto verified = std::make_unique<VerifiedBody>(std::move(*body), url);
  auto stamp = jsonio::decodeFirst<Stamp>(*verified, bodyLimit);
  if (!stamp) return fail(stamp.error());
  verified->rewind();
  if (stamp->SignedAt.isZero()) return failf("{} has no signed_at", doc.name);

  {
    std::lock_guard lock(recordMutex());
    nlohmann::json record = readRecord(trust.acceptedFile);
    const std::optional<jsonio::DateTime> newest = signedAtIn(record, doc.key);
    if (newest && earlier(stamp->SignedAt, *newest))
      return failf("{} is older than the one already installed", doc.name);
    if (!newest || earlier(*newest, stamp->SignedAt)) {
      record[std::string(doc.key)] = jsonio::formatRFC3339(stamp->SignedAt);
      // A record that cannot be written only weakens the protection against
      // older documents; it does not make this one less valid, and a data
      // folder that refuses writes must not stop every update.
      (void)writeRecord(trust.acceptedFile, record);
    }
  }

  resp = std::move(verified);
  return {};
}

}  // namespace tarnwick::updater
