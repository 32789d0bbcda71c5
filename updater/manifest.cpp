/*
 * Fetches the update manifest, verifies its signature and every entry, and keeps a verified copy
 * for conditional fetching. fetchManifest reads the copy kept for the current address and passes
 * it to fetchOnce, which asks the server whether the manifest changed; on a 304 the kept bytes and
 * signature go through the same signature check, path check and `accept` as fresh ones. If the
 * kept copy then fails, it is dropped and one unconditional fetch follows. A fresh 200 answer with
 * a validator is copied while it is read and stored only after it is decoded, accepted and its
 * signature recorded.
 */
#include <algorithm>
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
#include "updater/kept.hpp"
#include "updater/signed.hpp"
#include "updater/updater.hpp"

namespace tarnwick::updater {

// Decodes a manifest from text in memory through a minimal source that hands out the remaining
// bytes and returns 0 once they are gone; the size cap is the one used for fetched manifests.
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

// A function-local static holds the override; when empty, the user data root is used.
std::optional<std::string>& keptFolderOverride() {
  static std::optional<std::string> folder;
  return folder;
}

KeptPlace keptPlace() {
  const std::string folder = keptFolderOverride() ? *keptFolderOverride() : paths::userDataRoot();
  return {path::join({folder, std::string(kKeptManifestName)}), kMaxKeptManifest, "manifest"};
}

// One fetch: conditional when `kept` is given, and then, on a 304, the kept
// copy read exactly as a fetched one is (signature, paths, `accept`).
Result<Manifest> fetchOnce(const Context& ctx, const std::string& manifestPath, const std::string& address,
                           const std::function<Status(const Manifest&)>& accept,
                           const std::function<void(const FileEntry&)>& onEntry, const KeptManifest* kept,
                           bool& fromKept) {
  http::RequestOptions opts;
  if (kept) askIfChanged(opts, *kept);
  auto resp = settings::serverGET(ctx, manifestPath, opts);
  if (!resp) return fail(resp.error());
  const int status = (*resp)->status();
  // Only an offered kept copy plus a 304 counts; a 304 without a kept copy falls to the status
  // error.
  fromKept = kept && status == 304;
  if (status != 200 && !fromKept) return fail(http::statusError(fmt::format("manifest http {}", status), **resp));
  KeptManifest fresh;
  fresh.etag = (*resp)->header("ETag");
  fresh.lastModified = (*resp)->header("Last-Modified");
  // Needs a fresh answer with at least one validator; copyingBody turns it false mid-read when the
  // body passes kMaxKeptManifest, and then nothing is stored.
  bool keepable = !fromKept && (!fresh.etag.empty() || !fresh.lastModified.empty());
  if (fromKept)
    resp = keptBody(kept->body, (*resp)->effectiveURL());
  else if (keepable)
    resp = copyingBody(std::move(*resp), fresh.body, keepable, kMaxKeptManifest);
  // The signature fetcher that checkSigned calls: on a 304 it serves the stored signature when
  // there is one; when keepable it reads the fetched signature into memory, so the very bytes
  // checked are the ones kept.
  auto get = [&](const std::string& sigPath) -> Result<std::unique_ptr<http::Response>> {
    if (fromKept && !kept->signature.empty())
      return keptBody(kept->signature, sigPath);
    auto r = settings::serverGET(ctx, sigPath);
    if (!r || (*r)->status() != 200 || !keepable) return r;
    // The signature's bytes, kept with the document they sign.
    auto text = (*r)->readAll(kMaxSignatureFile);
    if (!text) return fail(text.error());
    fresh.signature = *text;
    return keptBody(std::move(*text), sigPath);
  };
  auto stamp = checkSigned(kSignedManifest, *resp, manifestPath, get, http::limits().maxManifestBody);
  if (!stamp) return fail(stamp.error());
  // Runs on each entry as it is decoded, so the first unsafe path stops the reading at once
  // instead of after the whole body.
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
  // Reached only after decoding and `accept` succeed, so a rejected document never moves the
  // accepted record on.
  recordAccepted(*stamp);
  // Stored only from a fresh answer that was still whole after reading.
  if (keepable && !fromKept) keepCopy(keptPlace(), address, fresh);
  return manifest;
}

}  // namespace

void overrideKeptManifestFolder(std::optional<std::string> folder) { keptFolderOverride() = std::move(folder); }

void dropKeptManifest() { dropKept(keptPlace()); }

std::optional<KeptManifest> readKeptManifest(const std::string& address) { return readKept(keptPlace(), address); }

Result<Manifest> fetchManifest(const Context& ctx, const std::string& manifestPath) {
  return fetchManifest(ctx, manifestPath, {});
}

Result<Manifest> fetchManifest(const Context& ctx, const std::string& manifestPath,
                               const std::function<Status(const Manifest&)>& accept,
                               const std::function<void(const FileEntry&)>& onEntry) {
  // The address includes the server base, and readKept compares it, so a copy kept from another
  // server is not used.
  const std::string address = std::string(settings::serverBaseURL()) + manifestPath;
  const std::optional<KeptManifest> kept = readKept(keptPlace(), address);
  bool fromKept = false;
  auto got = fetchOnce(ctx, manifestPath, address, accept, onEntry, kept ? &*kept : nullptr, fromKept);
  // A retry only when the failure came from the kept copy; the second call passes no kept copy, so
  // it is unconditional and cannot retry again.
  if (got || !fromKept) return got;
  // The server said "unchanged", but the kept copy does not verify or read:
  // it goes, and the manifest comes whole.
  log::logf("Kept manifest not usable ({}); fetching it whole", got.error());
  dropKeptManifest();
  return fetchOnce(ctx, manifestPath, address, accept, onEntry, nullptr, fromKept);
}

}  // namespace tarnwick::updater
