// tarnwick-publish check: a deployed server read the way a launcher reads it,
// so that what players would find (a manifest a CDN keeps for a day, a mirror
// without byte ranges, a missing chunk index, a stale signature) is found by
// the operator first.

#include "tools/publish/check.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/http.hpp"
#include "platform/json.hpp"
#include "platform/sha256.hpp"
#include "platform/signature.hpp"
#include "platform/url.hpp"
#include "server/records.hpp"
#include "updater/signed.hpp"
#include "updater/updater.hpp"

namespace tarnwick::publish {
namespace {

// Only Fail rows make the check exit with 1; Warn rows are printed and counted but do not change
// the exit code.
enum class Grade { Ok, Warn, Fail };

// One printed line: `what` names the check, `seen` tells what was found.
struct Row {
  Grade grade;
  std::string what;
  std::string seen;
};

// Collects rows in the order the checks run. Nothing is printed until print() is called at the
// end.
class Report {
 public:
  void ok(std::string what, std::string seen) { add(Grade::Ok, std::move(what), std::move(seen)); }
  void warn(std::string what, std::string seen) { add(Grade::Warn, std::move(what), std::move(seen)); }
  void fail(std::string what, std::string seen) { add(Grade::Fail, std::move(what), std::move(seen)); }
  bool failed() const {
    return std::ranges::any_of(rows_, [](const Row& r) { return r.grade == Grade::Fail; });
  }
  // Pads the name column to the longest name. Trace: rows named "manifest" (8) and "manifest
  // cache" (14) give a width of 14.
  void print() const {
    std::size_t width = 0;
    for (const auto& r : rows_) width = std::max(width, r.what.size());
    int warns = 0, fails = 0;
    for (const auto& r : rows_) {
      const char* g = r.grade == Grade::Ok ? "ok" : r.grade == Grade::Warn ? "warn" : "FAIL";
      warns += r.grade == Grade::Warn;
      fails += r.grade == Grade::Fail;
      std::printf("%-4s  %-*s  %s\n", g, static_cast<int>(width), r.what.c_str(), r.seen.c_str());
    }
    std::printf("%d warning(s), %d failure(s)\n", warns, fails);
  }

 private:
  void add(Grade g, std::string what, std::string seen) {
    rows_.push_back({g, std::move(what), std::move(seen)});
    std::fflush(stdout);
  }
  std::vector<Row> rows_;
};

// One answer, its body read whole (up to `limit`) or only digested.
struct Answer {
  // Filled by fetch(). `bytes` and `sha256` always cover the whole body, while `body` is filled
  // only when it is kept.
  int status = 0;
  std::string body;          // when kept
  std::int64_t bytes = 0;    // of the body as received (after decompression)
  std::string sha256;        // of the body
  bool compressed = false;
  std::string cacheControl, expires, etag, lastModified, contentRange;
};

// Streams the body in 64 KiB blocks through SHA-256 and a byte count, so large game files are
// verified without being held in memory. A non-200 status is not an error here; callers judge
// `status` themselves. Only transport or read errors, or a kept body over `limit`, make it fail.
Result<Answer> fetch(const std::string& url, const http::RequestOptions& opts, bool keepBody, std::size_t limit) {
  auto resp = http::Client::shared().get(Context::background(), url, opts);
  if (!resp) return fail(resp.error());
  http::Response& r = **resp;
  Answer a;
  a.status = r.status();
  // Counting happens after decompression, so `bytes` is compared with the manifest's sizes even
  // when the server sent the body encoded.
  a.compressed = r.decompressed();
  a.cacheControl = r.header("Cache-Control");
  a.expires = r.header("Expires");
  a.etag = r.header("ETag");
  a.lastModified = r.header("Last-Modified");
  a.contentRange = r.header("Content-Range");
  crypto::Sha256 sha;
  char buf[64 * 1024];
  for (;;) {
    auto n = r.read(buf);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    const std::string_view got(buf, *n);
    sha.update(got);
    a.bytes += static_cast<std::int64_t>(*n);
    if (keepBody) {
      // Checked before appending. Trace: limit 1000, 900 bytes kept, 200 more arrive, so the fetch
      // fails instead of keeping 1100.
      if (a.body.size() + got.size() > limit) return failf("{}: more than {} bytes", url, limit);
      a.body.append(got);
    }
  }
  a.sha256 = sha.finishHex();
  return a;
}

// Lowers ASCII letters only; other bytes pass through unchanged.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The max-age (or s-maxage, which a CDN obeys) of a Cache-Control value.
std::optional<long> maxAge(std::string_view cc, std::string_view name) {
  // A match counts only at the start of a directive (start of the value, or after a space or
  // comma) and only when '=' follows. Trace: "no-cache, max-age=60" finds "max-age" at 10, with a
  // space before it, and returns 60.
  const std::string l = lower(std::string(cc));
  for (std::size_t at = l.find(name); at != std::string::npos; at = l.find(name, at + 1)) {
    if (at > 0 && l[at - 1] != ' ' && l[at - 1] != ',') continue;
    std::size_t p = at + name.size();
    if (p >= l.size() || l[p] != '=') continue;
    long v = 0;
    bool any = false;
    // Stops at the first non-digit: "max-age=60x" gives 60. "max-age=" with no digits is skipped,
    // and the search goes on to a later occurrence.
    for (++p; p < l.size() && l[p] >= '0' && l[p] <= '9'; ++p, any = true) v = v * 10 + (l[p] - '0');
    if (any) return v;
  }
  return std::nullopt;
}

// Whether a cache (the player's, a proxy's, a CDN's) may hand out this
// manifest without asking the server: a release then reaches players only
// once that copy goes stale.
void judgeManifestCache(Report& rep, const Answer& a) {
  const std::string cc = lower(a.cacheControl);
  // A plain substring test: "no-cache" or "no-store" anywhere in the value counts as revalidating.
  const bool revalidates = cc.find("no-cache") != std::string::npos || cc.find("no-store") != std::string::npos;
  // The larger of the two ages decides; a missing one counts as -1. Trace: "max-age=0,
  // s-maxage=300" gives 300, which is a warning.
  const long age = std::max(maxAge(cc, "max-age").value_or(-1), maxAge(cc, "s-maxage").value_or(-1));
  const std::string shown = a.cacheControl.empty() ? "no Cache-Control" : "Cache-Control \"" + a.cacheControl + "\"";
  // Checked in order: revalidating or age 0 is ok; then a positive age, then an Expires header,
  // and finally no freshness information at all. Each of the last three is a warning.
  if (revalidates || age == 0)
    rep.ok("manifest cache", shown + ": caches ask the server each time");
  else if (age > 0)
    rep.warn("manifest cache", fmt::format("{}: a CDN or proxy may serve the old manifest for up to {} s after a "
                                           "release (serve it with \"Cache-Control: no-cache\")",
                                           shown, age));
  else if (!a.expires.empty())
    rep.warn("manifest cache", fmt::format("{}, Expires \"{}\": caches may keep it until then (serve it with "
                                           "\"Cache-Control: no-cache\")",
                                           shown, a.expires));
  else
    rep.warn("manifest cache", shown + ": a CDN may keep it for a heuristic time (serve it with "
                                       "\"Cache-Control: no-cache\")");
  // Without either validator there is nothing to send a conditional request with, so a 304 is
  // never possible.
  if (a.etag.empty() && a.lastModified.empty())
    rep.warn("manifest validators", "no ETag or Last-Modified: launchers fetch the whole manifest at every launch "
                                    "instead of a 304");
  else
    rep.ok("manifest validators", a.etag.empty() ? "Last-Modified \"" + a.lastModified + "\""
                                                 : "ETag " + a.etag + (a.lastModified.empty() ? "" : ", Last-Modified"));
}

// The .sig file is fetched in every case. Without keys, a signature that is present is only noted,
// and a missing one adds no row.
void checkSignature(Report& rep, const std::string& what, const std::string& address, const std::string& body,
                    const updater::SignedDocument& kind, const std::vector<signature::PublicKey>* keys) {
  auto sig = fetch(address + ".sig", {}, true, updater::kMaxSignatureFile);
  if (!keys) {
    if (sig && sig->status == 200)
      rep.warn(what + " signature", "present, not checked (no --key)");
    return;
  }
  // With keys, a signature that is missing, unreachable or unreadable is a failure.
  if (!sig) return rep.fail(what + " signature", sig.error().text);
  if (sig->status != 200) return rep.fail(what + " signature", fmt::format("{}.sig: http {}", address, sig->status));
  auto s = signature::readSignatureFile(sig->body);
  if (!s) return rep.fail(what + " signature", "not valid: " + s.error().text);
  const std::string bytes = updater::signedBytes(kind, body);
  // The signed bytes are derived from the document kind and body. Any one of the keys verifying is
  // enough, so a PEM holding an old and a new key passes with either signature.
  const bool good = std::ranges::any_of(*keys, [&](const auto& k) { return signature::verify(k, bytes, *s); });
  if (!good) return rep.fail(what + " signature", "not valid against the key (changed document, wrong key)");
  std::string at = "no signed_at: launchers refuse it";
  // Even a verified signature fails unless the body is a JSON object with a signed_at field.
  if (auto doc = nlohmann::json::parse(body, nullptr, false); doc.is_object() && doc.contains("signed_at"))
    at = "signed_at " + doc["signed_at"].dump();
  else
    return rep.fail(what + " signature", "valid, but " + at);
  rep.ok(what + " signature", "valid, " + at);
}

// Makes sure the root ends in exactly one added slash: "a/b" becomes "a/b/", and an empty root
// becomes "/".
std::string withSlash(std::string root) {
  if (root.empty() || root.back() != '/') root.push_back('/');
  return root;
}

// Groups digits in threes from the right. Trace: 1234567 has 7 digits, so commas go before index 1
// (6 left) and index 4 (3 left), giving "1,234,567".
std::string bytesText(std::int64_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

// The files a check fetches from each root: all of them, or the smallest,
// the largest and a few spread between.
std::vector<std::size_t> sample(const std::vector<updater::FileEntry>& files, bool deep) {
  // Only entries with no URL of their own are served from the roots, so only they are candidates.
  std::vector<std::size_t> own;
  for (std::size_t i = 0; i < files.size(); ++i)
    if (files[i].URL.empty()) own.push_back(i);
  if (deep || own.size() <= 8) return own;
  std::vector<std::size_t> pick;
  // On ties in size, the first such entry in `own` is taken.
  auto largest = std::ranges::max_element(own, {}, [&](std::size_t i) { return files[i].Size; });
  auto smallest = std::ranges::min_element(own, {}, [&](std::size_t i) { return files[i].Size; });
  pick.push_back(*smallest);
  pick.push_back(*largest);
  // Six points spread evenly over `own`. Trace with 21 entries: indexes 0, 4, 8, 12, 16, 20. After
  // sorting and dropping duplicates, at most 8 files remain, and fewer when the smallest or
  // largest is also a spread point.
  for (std::size_t k = 0; k < 6; ++k) pick.push_back(own[k * (own.size() - 1) / 5 % own.size()]);
  std::ranges::sort(pick);
  pick.erase(std::unique(pick.begin(), pick.end()), pick.end());
  return pick;
}

// Probes byte ranges with one file, then fetches every picked file whole from `root` and checks
// its status, size and hash against the manifest.
void checkRoot(Report& rep, const std::string& name, const std::string& root, const updater::Manifest& m,
               const std::vector<std::size_t>& picked, bool deep) {
  // Byte ranges: a launcher patches a changed file and resumes a cut one with them.
  const updater::FileEntry* probe = nullptr;
  // The probe is the largest picked file over 1 byte. When no picked file qualifies, no ranges row
  // is written.
  for (std::size_t i : picked)
    if (m.Files[i].Size > 1 && (!probe || m.Files[i].Size > probe->Size)) probe = &m.Files[i];
  if (probe) {
    http::RequestOptions o;
    o.rangeFrom = 0;
    // Asks for at most the first 1024 bytes. Trace: a 500-byte file gives bytes 0-499; a 5000-byte
    // file gives 0-1023.
    o.rangeTo = std::min<std::int64_t>(probe->Size, 1024) - 1;
    const std::string url = updater::buildFileURL("", probe->Path, root);
    auto a = fetch(url, o, false, 0);
    // The largest size among all files with a chunk index, not only the picked ones. It is used
    // only to size the warning.
    std::int64_t indexed = 0;
    for (const auto& e : m.Files)
      if (!e.Chunks.empty()) indexed = std::max(indexed, e.Size);
    if (!a)
      rep.fail(name + " ranges", a.error().text);
    else if (a->status == 206)
      rep.ok(name + " ranges", fmt::format("206 for bytes 0-{} of {}", o.rangeTo, probe->Path));
    else if (a->status == 200)
      rep.warn(name + " ranges",
               fmt::format("answers a Range request with 200 (the whole file): a cut download starts again from 0, "
                           "and {}",
                           indexed > 0 ? fmt::format("a changed file with a chunk index is fetched whole (up to {} "
                                                     "bytes where a patch fetches only the changed chunks)",
                                                     bytesText(indexed))
                                       : std::string("no file could be patched")));
    else
      rep.fail(name + " ranges", fmt::format("{}: http {}", url, a->status));
  }
  int good = 0;
  std::int64_t bytes = 0;
  std::vector<std::string> bad;
  // Bodies are digested, not kept. The first mismatch (error, status, size, hash) is the one
  // reported, and the manifest's hash is lowered before the comparison.
  for (std::size_t i : picked) {
    const auto& e = m.Files[i];
    const std::string url = updater::buildFileURL("", e.Path, root);
    auto a = fetch(url, {}, false, 0);
    if (!a)
      bad.push_back(fmt::format("{}: {}", e.Path, a.error().text));
    else if (a->status != 200)
      bad.push_back(fmt::format("{}: http {}", e.Path, a->status));
    else if (a->bytes != e.Size)
      bad.push_back(fmt::format("{}: {} bytes, the manifest says {}", e.Path, a->bytes, e.Size));
    else if (a->sha256 != lower(e.SHA256))
      bad.push_back(fmt::format("{}: SHA-256 differs from the manifest's", e.Path));
    else {
      ++good;
      bytes += a->bytes;
    }
  }
  // A deep sample lists every own-root file, so this is the total count. Trace: picking 8 of 40
  // reads "8 of 40 files"; picking all 5 reads "all 5 files".
  const std::size_t listed = sample(m.Files, true).size();
  const std::string which = deep || picked.size() == listed ? fmt::format("all {} files", picked.size())
                                                            : fmt::format("{} of {} files", picked.size(), listed);
  if (bad.empty())
    rep.ok(name + " files", fmt::format("{}: sizes and SHA-256 match ({} bytes)", which, bytesText(bytes)));
  // Failure rows are capped at ten plus one summary row. Trace: 13 bad files give 10 rows and "and
  // 3 more".
  for (std::size_t k = 0; k < bad.size() && k < 10; ++k) rep.fail(name + " files", bad[k]);
  if (bad.size() > 10) rep.fail(name + " files", fmt::format("and {} more", bad.size() - 10));
}

// Exit code 2 marks bad usage, kept apart from 1, which means a check failed.
int usage() {
  std::fprintf(stderr, "usage: tarnwick-publish check URL [--key PUBLIC_KEY] [--deep] [--ca PEM]\n");
  return 2;
}

}  // namespace

// args[0] is the server's base URL and the options follow it.
int runCheck(std::span<const std::string> args) {
  if (args.empty()) return usage();
  std::string base = args[0];
  std::string keyFile, caFile;
  bool deep = false;
  // Any unknown option, or one missing its value, ends with usage(). After the loop, trailing
  // slashes are trimmed from `base` so the "/client/..." paths join with a single slash.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--deep") deep = true;
    else if (args[i] == "--key" && i + 1 < args.size()) keyFile = args[++i];
    else if (args[i] == "--ca" && i + 1 < args.size()) caFile = args[++i];
    else return usage();
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  auto readText = [](const std::string& p) -> Result<std::string> {
    auto f = fs::ReadFile::open(p);
    if (!f) return fail(f.error());
    std::string out;
    char buf[4096];
    for (;;) {
      auto n = f->read(buf);
      if (!n) return fail(n.error());
      if (*n == 0) return out;
      out.append(buf, *n);
    }
  };
  if (!caFile.empty()) {
    auto pem = readText(caFile);
    // An unreadable file and a PEM the HTTP layer rejects both end the run with 2, before any
    // check.
    Status st = pem ? http::setExtraCaPem(*pem) : Status(fail(pem.error()));
    if (!st) {
      std::fprintf(stderr, "tarnwick-publish: --ca %s: %s\n", caFile.c_str(), st.error().text.c_str());
      return 2;
    }
  }
  std::optional<std::vector<signature::PublicKey>> keys;
  if (!keyFile.empty()) {
    auto pem = readText(keyFile);
    auto k = pem ? signature::readPublicKeysPem(*pem) : Result<std::vector<signature::PublicKey>>(fail(pem.error()));
    // A key file that reads but holds no key is refused like one that does not read.
    if (!k || k->empty()) {
      std::fprintf(stderr, "tarnwick-publish: --key %s: %s\n", keyFile.c_str(),
                   k ? "no public key in it" : k.error().text.c_str());
      return 2;
    }
    keys = std::move(*k);
  }
  Report rep;

  // The manifest, as a launcher asks for it (any encoding curl can decode).
  const std::string manifestURL = base + "/client/manifest.php";
  auto ma = fetch(manifestURL, {}, true, http::limits().maxManifestBody);
  // Set only when the body parses as a manifest; the file, mirror and chunk checks below run only
  // then.
  std::optional<updater::Manifest> manifest;
  if (!ma) {
    rep.fail("manifest", ma.error().text);
  } else if (ma->status != 200) {
    rep.fail("manifest", fmt::format("{}: http {}", manifestURL, ma->status));
  } else {
    auto m = updater::readManifest(ma->body);
    if (!m) {
      rep.fail("manifest", "not a manifest: " + m.error().text);
    } else {
      manifest = std::move(*m);
      // An unsafe path adds a fail row, but the parsed manifest is kept, so the files are still
      // checked.
      const auto unsafe = std::ranges::find_if(manifest->Files, [](const auto& e) {
        return !updater::isSafeRelativePath(e.Path);
      });
      if (unsafe != manifest->Files.end())
        rep.fail("manifest", "a launcher refuses it: unsafe manifest path: " + unsafe->Path);
      else
        rep.ok("manifest", fmt::format("200, JSON, version {}, {} files, {} mirror(s), {} bytes", manifest->Version,
                                       manifest->Files.size(), manifest->Mirrors.size(), bytesText(ma->bytes)));
    }
    // The compression warning applies only to uncompressed bodies of 16384 bytes or more.
    if (ma->compressed)
      rep.ok("manifest compression", "sent compressed");
    else if (ma->bytes >= 16 * 1024)
      rep.warn("manifest compression", fmt::format("sent uncompressed ({} bytes; JSON shrinks to about a fifth with "
                                                   "gzip: turn it on for application/json)",
                                                   bytesText(ma->bytes)));
    else
      rep.ok("manifest compression", "sent uncompressed (small)");
    // Cache headers and the signature are judged for any 200 answer, even one that did not parse
    // as a manifest.
    judgeManifestCache(rep, *ma);
    checkSignature(rep, "manifest", manifestURL, ma->body, updater::kSignedManifest, keys ? &*keys : nullptr);
  }

  if (manifest) {
    // The same sample serves every root, so each mirror and the own root are checked on the same
    // files.
    const auto picked = sample(manifest->Files, deep);
    for (std::size_t k = 0; k < manifest->Mirrors.size(); ++k) {
      const std::string& root = manifest->Mirrors[k];
      const std::string name = fmt::format("mirror {}", k + 1);
      // A mirror that is not https gets a fail row and is not probed.
      if (!root.starts_with("https://")) {
        rep.fail(name, root + ": not https, launchers skip it");
        continue;
      }
      rep.ok(name, root);
      checkRoot(rep, name, withSlash(root), *manifest, picked, deep);
    }
    checkRoot(rep, "own root", base + "/client/files/", *manifest, picked, deep);
    // Files with their own URL get a warning each and are not fetched.
    for (const auto& e : manifest->Files)
      if (!e.URL.empty()) rep.warn("own url", e.Path + ": served from its own url " + e.URL + " (not checked)");

    // Every chunk index the manifest names: a missing or different one makes
    // every player fetch the changed file whole.
    int indexes = 0, badIndexes = 0;
    // Indexes are named by the file's lowered SHA-256, so two entries with the same content share
    // one index and it is fetched once.
    std::vector<std::string> seen;
    for (const auto& e : manifest->Files) {
      if (e.Chunks.empty()) continue;
      const std::string name = lower(e.SHA256);
      if (std::ranges::find(seen, name) != seen.end()) continue;
      seen.push_back(name);
      ++indexes;
      const std::string url = fmt::format("{}/client/chunks/{}.chunks", base, name);
      auto a = fetch(url, {}, false, 0);
      // Counts any kind of failure; the rows below say which one it was.
      badIndexes += !a || a->status != 200 || a->bytes != e.Chunks.Size || a->sha256 != lower(e.Chunks.SHA256);
      if (!a)
        rep.fail("chunk index", fmt::format("{} ({}): {}", e.Path, url, a.error().text));
      else if (a->status != 200)
        rep.fail("chunk index", fmt::format("{}: {}: http {} (players fetch the whole file after a change)", e.Path,
                                            url, a->status));
      else if (a->bytes != e.Chunks.Size || a->sha256 != lower(e.Chunks.SHA256))
        rep.fail("chunk index", fmt::format("{}: {} bytes, SHA-256 {} the manifest's (players refuse it)", e.Path,
                                            a->bytes, a->sha256 == lower(e.Chunks.SHA256) ? "matching" : "differing from"));
    }
    // A summary row is added only when every index matched or none is named; after a failure only
    // the fail rows appear.
    if (indexes > 0 && badIndexes == 0)
      rep.ok("chunk indexes", fmt::format("{} present, sizes and SHA-256 match", indexes));
    else if (indexes == 0)
      rep.ok("chunk indexes", "none named (every changed file is fetched whole)");
  }

  // The launcher's own description, when one is published.
  const std::string launcherURL = base + "/client/launcher.php";
  // A fetch error fails, 404 is ok, and any other non-200 status warns. A 200 body is then checked
  // for shape and signature.
  if (auto la = fetch(launcherURL, {}, true, http::limits().maxJsonBody); !la) {
    rep.fail("launcher description", la.error().text);
  } else if (la->status == 404) {
    rep.ok("launcher description", "none (404): launchers keep themselves");
  } else if (la->status != 200) {
    rep.warn("launcher description", fmt::format("http {}: launchers keep themselves", la->status));
  } else {
    auto d = nlohmann::json::parse(la->body, nullptr, false);
    // Only the keys size, sha256 and url must be present.
    if (!d.is_object() || !d.contains("size") || !d.contains("sha256") || !d.contains("url"))
      rep.fail("launcher description", "not {name, size, sha256, url}");
    else
      rep.ok("launcher description", fmt::format("{} bytes at {}", d["size"].dump(), d["url"].dump()));
    // The signature is checked even when the body failed the shape test.
    checkSignature(rep, "launcher description", launcherURL, la->body, updater::kSignedLauncher,
                   keys ? &*keys : nullptr);
  }

  // The status and news answers, read as the page's records are.
  if (auto s = fetch(base + "/client/info.php", {}, true, http::limits().maxJsonBody); !s)
    rep.fail("status answer", s.error().text);
  else if (s->status != 200)
    rep.fail("status answer", fmt::format("/client/info.php: http {}", s->status));
  else if (auto r = jsonio::decode<server::InfoResponse>(s->body); !r)
    rep.fail("status answer", "/client/info.php: " + r.error().text);
  else
    rep.ok("status answer", fmt::format("Online {}, {} of {} players", r->Online, r->Players_.Online, r->Players_.Max));
  // Each language gets its own row. An answer without NewsShort_ counts as 0 items.
  for (const char* lang : {"en", "pl"}) {
    const std::string what = fmt::format("news answer ({})", lang);
    const std::string path = fmt::format("/get_news_short.php?lang={}", lang);
    if (auto n = fetch(base + path, {}, true, http::limits().maxJsonBody); !n)
      rep.fail(what, n.error().text);
    else if (n->status != 200)
      rep.fail(what, fmt::format("{}: http {}", path, n->status));
    else if (auto r = jsonio::decode<server::NewsResponse>(n->body); !r)
      rep.fail(what, path + ": " + r.error().text);
    else
      rep.ok(what, fmt::format("{} item(s)", r->NewsShort_ ? r->NewsShort_->size() : 0));
  }
  rep.print();
  // Warnings alone still give exit code 0.
  return rep.failed() ? 1 : 0;
}

}  // namespace tarnwick::publish
