#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/server_get.hpp"
#include "core/settings.hpp"
#include "platform/fs.hpp"
#include "platform/http.hpp"
#include "platform/path.hpp"
#include "platform/sha256.hpp"
#include "updater/signed.hpp"
#include "updater/updater.hpp"

namespace tarnwick::updater {

Result<Manifest> readManifest(std::string_view body) {
  struct TextSource {
    std::string_view rest;
    Result<std::size_t> read(std::span<char> buf) {
      std::size_t n = std::min(buf.size(), rest.size());
      std::copy_n(rest.data(), n, buf.data());
      rest.remove_prefix(n);
      return n;
    }
  } source{body};
  return jsonio::decodeFirst<Manifest>(source, http::limits().maxManifestBody);
}

namespace {

// Bytes held in memory, read like a live body: the kept copy on a 304.
class KeptBody final : public http::Response {
 public:
  KeptBody(std::string body, std::string url) : body_(std::move(body)), url_(std::move(url)) {}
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

 private:
  std::string body_;
  std::string url_;
  std::size_t pos_ = 0;
};

// A live body that also keeps what its reader took, up to a bound: a
// manifest larger than it is simply not kept.
class CopyingBody final : public http::Response {
 public:
  CopyingBody(std::unique_ptr<http::Response> inner, std::string& copy, bool& whole)
      : inner_(std::move(inner)), copy_(copy), whole_(whole) {}
  int status() const override { return inner_->status(); }
  std::optional<std::int64_t> contentLength() const override { return inner_->contentLength(); }
  bool decompressed() const override { return inner_->decompressed(); }
  std::string effectiveURL() const override { return inner_->effectiveURL(); }
  std::string header(std::string_view name) const override { return inner_->header(name); }
  Result<std::size_t> read(std::span<char> buf) override {
    auto n = inner_->read(buf);
    if (n && whole_) {
      if (copy_.size() + *n > kMaxKeptManifest) {
        whole_ = false;
        copy_.clear();
        copy_.shrink_to_fit();
      } else {
        copy_.append(buf.data(), *n);
      }
    }
    return n;
  }

 private:
  std::unique_ptr<http::Response> inner_;
  std::string& copy_;
  bool& whole_;
};

std::string sha256Of(std::string_view bytes) {
  crypto::Sha256 sha;
  sha.update(bytes);
  return sha.finishHex();
}

std::optional<std::string>& keptFolderOverride() {
  static std::optional<std::string> folder;
  return folder;
}

std::string keptFile(std::string_view suffix) {
  const std::string folder = keptFolderOverride() ? *keptFolderOverride() : paths::userDataRoot();
  return path::join({folder, std::string(kKeptManifestName) + std::string(suffix)});
}

Result<std::string> readText(const std::string& file, std::size_t limit) {
  auto f = fs::ReadFile::open(file);
  if (!f) return fail(f.error());
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    auto n = f->read(buf);
    if (!n) return fail(n.error());
    if (*n == 0) return out;
    if (out.size() + *n > limit) return failf("{}: larger than {} bytes", file, limit);
    out.append(buf, *n);
  }
}

// The copy kept for `address`, whole and as it was written, or nothing.
std::optional<KeptManifest> readKeptFor(const std::string& address) {
  auto meta = readText(keptFile(".json"), 64 * 1024);
  if (!meta) return std::nullopt;
  auto m = nlohmann::json::parse(*meta, nullptr, false);
  if (!m.is_object() || m.value("address", "") != address) return std::nullopt;
  KeptManifest k;
  k.etag = m.value("etag", "");
  k.lastModified = m.value("last_modified", "");
  auto body = readText(keptFile(""), kMaxKeptManifest);
  if (!body || sha256Of(*body) != m.value("sha256", "")) {
    log::logf("Kept manifest {} does not read whole; it is dropped and the manifest fetched whole", keptFile(""));
    dropKeptManifest();
    return std::nullopt;
  }
  k.body = std::move(*body);
  if (m.value("signed", false)) {
    auto sig = readText(keptFile(".sig"), kMaxSignatureFile);
    if (!sig || sha256Of(*sig) != m.value("sig_sha256", "")) {
      dropKeptManifest();
      return std::nullopt;
    }
    k.signature = std::move(*sig);
  }
  if (k.etag.empty() && k.lastModified.empty()) return std::nullopt;
  return k;
}

// The document first, its description last: a description always speaks of
// the bytes beside it.
void keep(const std::string& address, const KeptManifest& k) {
  Status st = fs::writeFileAtomically(keptFile(""), k.body);
  if (st && !k.signature.empty()) st = fs::writeFileAtomically(keptFile(".sig"), k.signature);
  nlohmann::json meta = {{"address", address},
                         {"etag", k.etag},
                         {"last_modified", k.lastModified},
                         {"sha256", sha256Of(k.body)},
                         {"signed", !k.signature.empty()},
                         {"sig_sha256", sha256Of(k.signature)}};
  if (st) st = fs::writeFileAtomically(keptFile(".json"), meta.dump(1) + "\n");
  if (!st) log::logf("Warning: the manifest cannot be kept for the next launch ({})", st.error());
}

// One fetch: conditional when `kept` is given, and then, on a 304, the kept
// copy read exactly as a fetched one is (signature, paths, `accept`).
Result<Manifest> fetchOnce(const Context& ctx, const std::string& manifestPath, const std::string& address,
                           const std::function<Status(const Manifest&)>& accept,
                           const std::function<void(const FileEntry&)>& onEntry, const KeptManifest* kept,
                           bool& fromKept) {
  http::RequestOptions opts;
  if (kept) {
    opts.ifNoneMatch = kept->etag;
    opts.ifModifiedSince = kept->lastModified;
  }
  auto resp = settings::serverGET(ctx, manifestPath, opts);
  if (!resp) return fail(resp.error());
  const int status = (*resp)->status();
  fromKept = kept && status == 304;
  if (status != 200 && !fromKept) return fail(http::statusError(fmt::format("manifest http {}", status), **resp));
  KeptManifest fresh;
  fresh.etag = (*resp)->header("ETag");
  fresh.lastModified = (*resp)->header("Last-Modified");
  bool keepable = !fromKept && (!fresh.etag.empty() || !fresh.lastModified.empty());
  if (fromKept)
    resp = std::make_unique<KeptBody>(kept->body, (*resp)->effectiveURL());
  else if (keepable)
    resp = std::make_unique<CopyingBody>(std::move(*resp), fresh.body, keepable);
  auto get = [&](const std::string& sigPath) -> Result<std::unique_ptr<http::Response>> {
    if (fromKept && !kept->signature.empty())
      return std::unique_ptr<http::Response>(std::make_unique<KeptBody>(kept->signature, sigPath));
    auto r = settings::serverGET(ctx, sigPath);
    if (!r || (*r)->status() != 200 || !keepable) return r;
    // The signature's bytes, kept with the document they sign.
    auto text = (*r)->readAll(kMaxSignatureFile);
    if (!text) return fail(text.error());
    fresh.signature = *text;
    return std::unique_ptr<http::Response>(std::make_unique<KeptBody>(std::move(*text), sigPath));
  };
  auto stamp = checkSigned(kSignedManifest, *resp, manifestPath, get, http::limits().maxManifestBody);
  if (!stamp) return fail(stamp.error());
  const std::function<Status(const FileEntry&)> checkPath = [&onEntry](const FileEntry& e) -> Status {
    if (!isSafeRelativePath(e.Path)) return failf("unsafe manifest path: {}", e.Path);
    if (onEntry) onEntry(e);
    return {};
  };
  // The response ends on return: its connection goes back to the pool for the downloads.
  auto manifest = jsonio::decodeFirst<Manifest>(**resp, http::limits().maxManifestBody, checkPath);
  resp->reset();
  // Only a document read and accepted as a manifest moves the record on.
  if (!manifest) return manifest;
  if (accept)
    if (auto ok = accept(*manifest); !ok) return fail(ok.error());
  recordAccepted(*stamp);
  if (keepable && !fromKept) keep(address, fresh);
  return manifest;
}

}  // namespace

void overrideKeptManifestFolder(std::optional<std::string> folder) { keptFolderOverride() = std::move(folder); }

void dropKeptManifest() {
  // The description first: without it the rest is never read.
  (void)fs::remove(keptFile(".json"));
  (void)fs::remove(keptFile(""));
  (void)fs::remove(keptFile(".sig"));
}

std::optional<KeptManifest> readKeptManifest(const std::string& address) { return readKeptFor(address); }

Result<Manifest> fetchManifest(const Context& ctx, const std::string& manifestPath) {
  return fetchManifest(ctx, manifestPath, {});
}

Result<Manifest> fetchManifest(const Context& ctx, const std::string& manifestPath,
                               const std::function<Status(const Manifest&)>& accept,
                               const std::function<void(const FileEntry&)>& onEntry) {
  const std::string address = std::string(settings::serverBaseURL()) + manifestPath;
  const std::optional<KeptManifest> kept = readKeptFor(address);
  bool fromKept = false;
  auto got = fetchOnce(ctx, manifestPath, address, accept, onEntry, kept ? &*kept : nullptr, fromKept);
  if (got || !fromKept) return got;
  // The server said "unchanged", but the kept copy does not verify or read:
  // it goes, and the manifest comes whole.
  log::logf("Kept manifest not usable ({}); fetching it whole", got.error());
  dropKeptManifest();
  return fetchOnce(ctx, manifestPath, address, accept, onEntry, nullptr, fromKept);
}

}  // namespace tarnwick::updater
