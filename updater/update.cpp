#include <cstdio>

#include <fmt/format.h>

#include "core/server_get.hpp"
#include "core/settings.hpp"
#include "platform/fs.hpp"
#include "platform/url.hpp"
#include "updater/fetch.hpp"
#include "updater/signed.hpp"
#include "updater/updater.hpp"

namespace tarnwick::updater {

namespace {

// Finished downloads waiting for their flush and replace. Bounds the open
// files and what a failure ahead of them throws away.
constexpr std::size_t kMaxPendingCommits = 128;
// Flushes waiting for the disk at once: enough for the file system to commit
// them together, few enough not to crowd out the downloads' own writes.
constexpr unsigned kFlushers = 4;

template <class... A>
void diag(const PassOptions& options, fmt::format_string<A...> f, A&&... args) {
  std::FILE* out = options.diag;
  if (!out) return;
  fmt::print(out, f, std::forward<A>(args)...);
  std::fputc('\n', out);
}

Result<detail::Part> fetch(const Session& session, const std::string& url, const std::string& target,
                           std::int64_t expectedSize, std::int64_t downloadTotal, std::int64_t* runningTotal,
                           const detail::StreamOptions& opts, bool* partCreated) {
  *partCreated = false;
  auto resp = httpGETNotSequence(session.ctx, url);
  if (!resp) return fail(resp.error());
  return detail::streamResponse(session, **resp, url, target, expectedSize, downloadTotal, runningTotal, opts,
                                partCreated);
}

}  // namespace

Status updateOnce(const Session& session, const std::string& manifestPath, const std::string& installDir) {
  return updateOnce(session, manifestPath, installDir, PassOptions{});
}

Status updateOnce(const Session& session, const std::string& manifestPath, const std::string& installDir,
                  const PassOptions& options) {
  Manifest manifest;
  {
    auto resp = settings::serverGET(session.ctx, manifestPath);
    if (!resp) return fail(resp.error());
    if (int status = (*resp)->status(); status != 200) return failf("manifest http {}", status);
    auto get = [&](const std::string& address) { return settings::serverGET(session.ctx, address); };
    if (auto ok = checkSigned(kSignedManifest, *resp, manifestPath, get, http::limits().maxManifestBody); !ok)
      return fail(ok.error());
    auto read = jsonio::decodeFirst<Manifest>(**resp, http::limits().maxManifestBody);
    if (!read) return fail(read.error());
    manifest = std::move(*read);
    // The connection goes back to the pool here, for the downloads to reuse.
  }
  diag(options, "Manifest OK. base_url: {}", manifest.BaseURL);
  const std::string defaultRoot = std::string(settings::serverBaseURL()) + "/client/files/";

  // Every path is checked before the scan reads anything, so an unsafe entry
  // anywhere fails the pass with nothing touched.
  std::vector<std::size_t> scanned;
  std::vector<ProbeRequest> requests;
  scanned.reserve(manifest.Files.size());
  requests.reserve(manifest.Files.size());
  for (std::size_t i = 0; i < manifest.Files.size(); ++i) {
    const FileEntry& e = manifest.Files[i];
    if (!isSafeRelativePath(e.Path)) return failf("unsafe manifest path: {}", e.Path);
    if (skippable(e.Path)) {
      diag(options, "Skip: {}", e.Path);
      continue;
    }
    scanned.push_back(i);
    requests.push_back(ProbeRequest{localPath(installDir, e.Path), e.Size});
  }

  const std::vector<Probe> probes = probeFiles(requests);
  std::vector<std::size_t> downloads;  // indexes into `scanned`, manifest order
  std::int64_t downloadTotal = 0;
  for (std::size_t k = 0; k < scanned.size(); ++k) {
    const FileEntry& e = manifest.Files[scanned[k]];
    if (differs(e, probes[k])) {
      downloads.push_back(k);
      downloadTotal += e.Size;
    }
  }

  if (downloads.empty()) {
    session.emit("update:status", "Up to date");
    session.emit("update:totalProgress", 1.0);
    diag(options, "No files to download.");
    return {};
  }

  std::int64_t runningTotal = 0;
  detail::ChunkSink sink;
  detail::Committer committer(options.replaceSleep, kMaxPendingCommits, kFlushers);
  detail::StreamOptions stream{&sink, [&] { return committer.failed(); }};
  for (std::size_t k : downloads) {
    if (committer.failed()) break;
    const FileEntry& e = manifest.Files[scanned[k]];
    const std::string& target = requests[k].localPath;
    session.emit("update:status", "Downloading " + e.Path);
    std::string url = e.URL.empty() ? buildFileURL(manifest.BaseURL, e.Path, defaultRoot) : url::escapeAddress(e.URL);
    diag(options, "Downloading: {} -> {}", url, target);

    bool partCreated = false;
    auto part = fetch(session, url, target, e.Size, downloadTotal, &runningTotal, stream, &partCreated);
    if (!part) {
      // A file before this one failed its flush, replace or check: that is
      // the pass's error, and this one was only fetched ahead.
      if (auto earlier = committer.drain(); !earlier) {
        if (partCreated) (void)fs::remove(target + ".part");
        return earlier;
      }
      return fail(part.error());
    }
    committer.submit(detail::Committer::Job{std::move(*part), e.SHA256, e.Path});
  }
  if (auto committed = committer.drain(); !committed) return committed;

  session.emit("update:status", "Ready");
  session.emit("update:totalProgress", 1.0);
  diag(options, "Update completed in: {}", installDir);
  return {};
}

}  // namespace tarnwick::updater
