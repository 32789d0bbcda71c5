#include <algorithm>
#include <span>

#include "core/server_get.hpp"
#include "platform/http.hpp"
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

Result<Manifest> fetchManifest(const Context& ctx, const std::string& manifestPath) {
  return fetchManifest(ctx, manifestPath, {});
}

Result<Manifest> fetchManifest(const Context& ctx, const std::string& manifestPath,
                               const std::function<Status(const Manifest&)>& accept,
                               const std::function<void(const FileEntry&)>& onEntry) {
  auto resp = settings::serverGET(ctx, manifestPath);
  if (!resp) return fail(resp.error());
  if (int status = (*resp)->status(); status != 200)
    return fail(http::statusError(fmt::format("manifest http {}", status), **resp));
  auto get = [&](const std::string& address) { return settings::serverGET(ctx, address); };
  auto stamp = checkSigned(kSignedManifest, *resp, manifestPath, get, http::limits().maxManifestBody);
  if (!stamp) return fail(stamp.error());
  const std::function<Status(const FileEntry&)> checkPath = [&onEntry](const FileEntry& e) -> Status {
    if (!isSafeRelativePath(e.Path)) return failf("unsafe manifest path: {}", e.Path);
    if (onEntry) onEntry(e);
    return {};
  };
  // The response ends on return: its connection goes back to the pool for the downloads.
  auto manifest = jsonio::decodeFirst<Manifest>(**resp, http::limits().maxManifestBody, checkPath);
  // Only a document read and accepted as a manifest moves the record on.
  if (!manifest) return manifest;
  if (accept)
    if (auto ok = accept(*manifest); !ok) return fail(ok.error());
  recordAccepted(*stamp);
  return manifest;
}

}  // namespace tarnwick::updater
