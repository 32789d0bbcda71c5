/*
 * Keeps a fetched document on disk beside a description of it, and checks it again when it is read
 * back. readKept reads the ".json" description first, then the body and, when marked signed, the
 * signature, comparing each with the SHA-256 recorded there and removing all three files on any
 * mismatch. keepCopy writes the body, the signature and then the description, stopping at the
 * first failed write. CopyingBody wraps a live response so the bytes its reader pulls are also
 * gathered into the caller's string up to a limit; keptBody serves stored bytes as a response.
 */
#include "updater/kept.hpp"

#include <algorithm>
#include <cstring>
#include <span>

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "platform/fs.hpp"
#include "platform/sha256.hpp"
#include "updater/bytes_body.hpp"
#include "updater/signed.hpp"

namespace tarnwick::updater {

namespace {

// Every call is forwarded to the wrapped response; only read() adds behaviour. copy_ and whole_
// refer to the caller's variables, which must outlive this object.
class CopyingBody final : public http::Response {
 public:
  CopyingBody(std::unique_ptr<http::Response> inner, std::string& copy, bool& whole, std::size_t limit)
      : inner_(std::move(inner)), copy_(copy), whole_(whole), limit_(limit) {}
  int status() const override { return inner_->status(); }
  std::optional<std::int64_t> contentLength() const override { return inner_->contentLength(); }
  bool decompressed() const override { return inner_->decompressed(); }
  std::string effectiveURL() const override { return inner_->effectiveURL(); }
  std::string header(std::string_view name) const override { return inner_->header(name); }
  Result<std::size_t> read(std::span<char> buf) override {
    auto n = inner_->read(buf);
    // Once whole_ is false nothing more is copied, and failed reads copy nothing. Example: limit
    // 10, copy holds 8, a read of 5 makes 13 > 10, so the copy is cleared, its memory freed, and
    // whole becomes false.
    if (n && whole_) {
      if (copy_.size() + *n > limit_) {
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
  std::size_t limit_;
};

std::string sha256Of(std::string_view bytes) {
  crypto::Sha256 sha;
  sha.update(bytes);
  return sha.finishHex();
}

// Reads in 64 KiB pieces and fails as soon as the total would pass `limit`, so an oversized file
// is never loaded whole; an empty file yields an empty string.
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

}  // namespace

std::optional<KeptCopy> readKept(const KeptPlace& place, const std::string& address) {
  auto meta = readText(place.file + ".json", 64 * 1024);
  if (!meta) return std::nullopt;
  auto m = nlohmann::json::parse(*meta, nullptr, false);
  // Parsed without exceptions; a description that is not an object, or names another address,
  // yields nothing and leaves the files in place.
  if (!m.is_object() || m.value("address", "") != address) return std::nullopt;
  KeptCopy k;
  k.etag = m.value("etag", "");
  k.lastModified = m.value("last_modified", "");
  auto body = readText(place.file, place.maxBody);
  // A missing body, one over maxBody, or one whose hash differs from the recorded one drops the
  // whole copy.
  if (!body || sha256Of(*body) != m.value("sha256", "")) {
    log::logf("Kept {} {} does not read whole; it is dropped and the {} fetched whole", place.what, place.file,
              place.what);
    dropKept(place);
    return std::nullopt;
  }
  k.body = std::move(*body);
  if (m.value("signed", false)) {
    auto sig = readText(place.file + ".sig", kMaxSignatureFile);
    if (!sig || sha256Of(*sig) != m.value("sig_sha256", "")) {
      log::logf("Kept {} {}.sig does not read whole; it is dropped and the {} fetched whole", place.what, place.file,
                place.what);
      dropKept(place);
      return std::nullopt;
    }
    k.signature = std::move(*sig);
  }
  // A copy with neither validator is not returned, though its files stay.
  if (k.etag.empty() && k.lastModified.empty()) return std::nullopt;
  return k;
}

void keepCopy(const KeptPlace& place, const std::string& address, const KeptCopy& k) {
  // Each later write runs only if the earlier ones succeeded, so the description exists only when
  // the bytes it describes were written.
  Status st = fs::writeFileAtomically(place.file, k.body);
  if (st && !k.signature.empty()) st = fs::writeFileAtomically(place.file + ".sig", k.signature);
  nlohmann::json meta = {{"address", address},
                         {"etag", k.etag},
                         {"last_modified", k.lastModified},
                         {"sha256", sha256Of(k.body)},
                         {"signed", !k.signature.empty()},
                         {"sig_sha256", sha256Of(k.signature)}};
  if (st) st = fs::writeFileAtomically(place.file + ".json", meta.dump(1) + "\n");
  // A failure is only logged; the caller carries on without a kept copy.
  if (!st) log::logf("Warning: the {} cannot be kept for the next launch ({})", place.what, st.error());
}

void dropKept(const KeptPlace& place) {
  // The description first: without it the rest is never read.
  (void)fs::remove(place.file + ".json");
  (void)fs::remove(place.file);
  (void)fs::remove(place.file + ".sig");
}

void askIfChanged(http::RequestOptions& opts, const KeptCopy& kept) {
  opts.ifNoneMatch = kept.etag;
  opts.ifModifiedSince = kept.lastModified;
}

std::unique_ptr<http::Response> keptBody(std::string body, std::string url) {
  return std::make_unique<BytesBody>(std::move(body), std::move(url));
}

// The returned response holds references to `copy` and `whole`, which the caller reads after the
// body is consumed.
std::unique_ptr<http::Response> copyingBody(std::unique_ptr<http::Response> inner, std::string& copy, bool& whole,
                                            std::size_t limit) {
  return std::make_unique<CopyingBody>(std::move(inner), copy, whole, limit);
}

}  // namespace tarnwick::updater
