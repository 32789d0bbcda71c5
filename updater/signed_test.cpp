/*
 * Tests the signed-document check against a server held in memory. The `Signed` fixture keeps a
 * map from address to status and body, a `get` that logs every address asked for and answers with
 * a `MemoryResponse`, and a `Trust` made from one freshly generated key, with its record file in a
 * scratch folder. `publish` puts a document and its signature on the map, and `check` goes through
 * the caller's steps: fetch, `checkSigned`, read back the body, then `recordAccepted`. The tests
 * then inspect `readBack`, `asked`, the record and the captured log lines. On Windows, `SetUp`
 * skips every test in the fixture.
 */
#include "updater/signed.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "platform/testing/scratch.hpp"

namespace tarnwick::updater {
namespace {

namespace sig = tarnwick::signature;

// Serves a fixed body from memory. `pos_` advances with each read, so the body can be read only
// once.
class MemoryResponse final : public http::Response {
 public:
  MemoryResponse(int status, std::string body) : status_(status), body_(std::move(body)) {}
  int status() const override { return status_; }
  std::optional<std::int64_t> contentLength() const override { return static_cast<std::int64_t>(body_.size()); }
  bool decompressed() const override { return false; }
  std::string effectiveURL() const override { return "http://127.0.0.1/"; }
  Result<std::size_t> read(std::span<char> buf) override {
    // Copies the smaller of the buffer and what remains. For a 10-byte body at `pos_` 8 with a
    // 4096-byte buffer, n is 2, and the next read returns 0, which ends the body.
    std::size_t n = std::min(buf.size(), body_.size() - pos_);
    std::memcpy(buf.data(), body_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  int status_;
  std::string body_;
  std::size_t pos_ = 0;
};

// Keys are made and documents signed on Linux only (tarnwick-publish); the
// Windows build verifies, which platform_test checks against signatures
// made by the openssl command line.
constexpr const char* kSignsOnLinuxOnly =
    "the test signs its documents, which only the Linux build does; the Windows verify is checked against an "
    "openssl-made signature in platform_test";

std::string newKey() {
  auto k = sig::generatePrivateKey();
#ifndef _WIN32
  // On Windows a failed generation is not reported here; the fixture's tests are skipped there
  // anyway.
  EXPECT_TRUE(k);
#endif
  // An empty string on failure keeps the fixture constructible.
  return k ? *k : std::string();
}

std::string manifestAt(std::string_view signedAt) {
  return R"({"app":"Tarnwick","version":"1","base_url":"","signed_at":")" + std::string(signedAt) +
         R"(","files":[{"path":"Tarnwick.exe","size":3,"sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}]})";
}

constexpr const char* kManifestPath = "/client/manifest.php";

// A signed server in memory: address -> status and body; every request is recorded.
class Signed : public ::testing::Test {
 protected:
  tarnwick::testing::ScratchDir dir;
  std::string key = newKey();
  // `value_or` gives a default key when `key` is empty, so the member still builds; only the
  // Windows build, where every test skips, can reach that case.
  Trust trust{{sig::publicKeyOf(key).value_or(sig::PublicKey{})}, std::nullopt, dir / "data/signed-documents.json"};
  std::map<std::string, std::pair<int, std::string>> site;
  std::vector<std::string> asked;
  std::optional<Error> transportError;  // for the signature request
  std::string readBack;                 // what the caller reads after the check

  // Every address is logged before it is answered, so tests can tell whether a signature was
  // fetched at all. `transportError` fails only requests ending in ".sig", so the document itself
  // still arrives. An address missing from `site` answers 404.
  GetFn get = [this](const std::string& address) -> Result<std::unique_ptr<http::Response>> {
    asked.push_back(address);
    if (transportError && address.ends_with(".sig")) return fail(*transportError);
    auto it = site.find(address);
    if (it == site.end()) return std::make_unique<MemoryResponse>(404, "not found");
    return std::make_unique<MemoryResponse>(it->second.first, it->second.second);
  };

  // A signature as the publisher makes it for a document of kind `as`.
  std::string signatureOf(std::string_view text, const std::string& with, const SignedDocument& as = kSignedManifest) {
    // Signs the kind line followed by `text`, the same bytes `checkSigned` verifies. Passing
    // another kind in `as` makes a signature that is valid but for the wrong kind.
    auto s = sig::sign(with, signedBytes(as, text));
    EXPECT_TRUE(s);
    return sig::signatureFileText(*s);
  }
  // Publishes a document and its signature (by default the publisher's, of
  // the kind that belongs at `path`).
  void publish(const std::string& text, std::optional<std::string> signatureText = std::nullopt,
               const std::string& path = kManifestPath) {
    site[path] = {200, text};
    // The manifest's path takes the manifest kind; any other path takes the launcher kind.
    const SignedDocument& kind = path == kManifestPath ? kSignedManifest : kSignedLauncher;
    site[path + ".sig"] = {200, signatureText ? *signatureText : signatureOf(text, key, kind)};
  }

  // The check as a caller makes it; `accept`: whether the caller then accepts
  // what it read (the record moves on only then).
  Status check(const SignedDocument& doc = kSignedManifest, const std::string& path = kManifestPath,
               bool accept = true) {
    auto resp = get(path);
    EXPECT_TRUE(resp);
    // On success `resp` is swapped for a response over the verified bytes. The 1 MiB limit is
    // larger than any document used here.
    auto stamp = checkSigned(doc, *resp, path, get, 1 << 20, trust);
    readBack.clear();
    if (!stamp) return fail(stamp.error());
    // `readBack` is only set once the check passes; a failure leaves it empty.
    readBack = *(*resp)->readAll(1 << 20);
    // With `accept` false the stamp is dropped, so the record stays where it was.
    if (accept) recordAccepted(*stamp);
    return {};
  }
#ifdef _WIN32
  void SetUp() override { GTEST_SKIP() << kSignsOnLinuxOnly; }
#endif

  // A successful status yields "(no error)", so a test expecting an error text sees a readable
  // mismatch.
  std::string errorOf(const Status& st) { return st ? "(no error)" : st.error().text; }
  // Formats the stored time back to RFC 3339 so tests can compare strings; nullopt when the record
  // is missing or has no such key.
  std::optional<std::string> recorded(std::string_view docKey) {
    auto t = acceptedSignedAt(trust.acceptedFile, docKey);
    if (!t) return std::nullopt;
    return jsonio::formatRFC3339(*t);
  }
};

TEST_F(Signed, AGoodSignatureHandsOnTheExactBytesAndRecordsTheTime) {
  const std::string doc = manifestAt("2026-12-17T03:00:00Z");
  publish(doc);
  // The second `check()` runs only when the assertion fails, to print the error.
  ASSERT_TRUE(check()) << errorOf(check());
  EXPECT_EQ(readBack, doc);
  EXPECT_EQ(asked.back(), "/client/manifest.php.sig");
  EXPECT_EQ(recorded("manifest"), "2026-12-17T03:00:00Z");
  EXPECT_EQ(recorded("launcher"), std::nullopt);
}

TEST_F(Signed, SignaturesThatDoNotHoldAreRefusedAndNothingIsRecorded) {
  const std::string doc = manifestAt("2026-12-17T03:00:00Z");
  const std::string good = signatureOf(doc, key);
  std::string flippedDoc = doc;
  // "\"size\":" is 7 characters, so the index lands on the 3, which becomes a 4: one byte of the
  // document changes.
  flippedDoc[flippedDoc.find("\"size\":3") + 7] = '4';
  auto raw = *sig::readSignatureFile(good);
  // Flips the low bit of byte 40 of the 64-byte r || s.
  raw[40] ^= 1;
  const std::string flippedSig = sig::signatureFileText(raw);
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> signature;  // nullopt: no signature published (404)
    std::string error;
  } cases[] = {
      {"one byte of the document changed", flippedDoc, good, "manifest signature is not valid"},
      {"one byte of the signature changed", doc, flippedSig, "manifest signature is not valid"},
      {"signed by another key", doc, signatureOf(doc, newKey()), "manifest signature is not valid"},
      {"signature of 63 bytes", doc, good.substr(0, 84),
       "manifest signature is not valid: signature of 63 bytes, not 64"},
      {"not base64", doc, "<html>oops</html>", "manifest signature is not valid: base64: length is not a multiple of 4"},
      {"larger than any real one", doc, std::string(kMaxSignatureFile + 1, 'A'),
       "manifest signature is not valid: http: response body larger than 1024 bytes"},
      {"missing (404)", doc, std::nullopt, "manifest signature is not valid: /client/manifest.php.sig: http 404"},
  };
  for (const auto& c : cases) {
    site.clear();
    // An empty text is published first; the 404 case then erases the signature entry.
    publish(c.text, c.signature ? *c.signature : "");
    if (!c.signature) site.erase(std::string(kManifestPath) + ".sig");
    EXPECT_EQ(errorOf(check()), c.error) << c.what;
  }
  // Every case failed, so nothing was accepted and no record file was written.
  EXPECT_FALSE(std::filesystem::exists(trust.acceptedFile));

  // Set after the loop, so only this last check sees the failing signature request.
  transportError = Error("Get \"x\": Connection refused");
  publish(doc);
  EXPECT_EQ(errorOf(check()), "manifest signature is not valid: Get \"x\": Connection refused");
}

// Both kinds are signed by the same key: only the kind line keeps one from
// being taken for the other (a description's later signed_at would otherwise
// hold back every genuine manifest).
TEST_F(Signed, ASignatureMadeForAnotherKindOrWithoutAKindIsRefused) {
  const std::string launcherPath = "/client/launcher.php";
  const std::string manifest = manifestAt("2026-12-17T03:00:00Z");
  // Its `signed_at` of 2030 is later than any manifest here. Taken as a manifest, it would lock
  // out every genuine manifest.
  const std::string launcher = R"({"name":"l","size":1,"sha256":"x","url":"/l","signed_at":"2030-01-01T00:00:00Z"})";
  struct Case {
    const char* what;
    const SignedDocument& checkedAs;
    std::string path, text, signature;
    std::string error;
  } cases[] = {
      {"a launcher description at the manifest's address", kSignedManifest, kManifestPath, launcher,
       signatureOf(launcher, key, kSignedLauncher), "manifest signature is not valid"},
      {"a manifest at the description's address", kSignedLauncher, launcherPath, manifest,
       signatureOf(manifest, key, kSignedManifest), "launcher description signature is not valid"},
      // Made before documents had a kind: publish again.
      {"a manifest signed over its bytes alone", kSignedManifest, kManifestPath, manifest,
       sig::signatureFileText(*sig::sign(key, manifest)), "manifest signature is not valid"},
      {"a description signed over its bytes alone", kSignedLauncher, launcherPath, launcher,
       sig::signatureFileText(*sig::sign(key, launcher)), "launcher description signature is not valid"},
  };
  for (const auto& c : cases) {
    site.clear();
    publish(c.text, c.signature, c.path);
    EXPECT_EQ(errorOf(check(c.checkedAs, c.path)), c.error) << c.what;
  }
  EXPECT_FALSE(std::filesystem::exists(trust.acceptedFile));
  EXPECT_EQ(recorded("manifest"), std::nullopt);
  EXPECT_EQ(recorded("launcher"), std::nullopt);
}

TEST_F(Signed, TheRecordMovesOnOnlyOnceTheCallerAcceptsTheDocument) {
  publish(manifestAt("2026-12-17T03:00:00Z"));
  // The stamp is not recorded, so the earlier manifest published next still passes.
  ASSERT_TRUE(check(kSignedManifest, kManifestPath, /*accept=*/false));
  EXPECT_EQ(recorded("manifest"), std::nullopt);
  // Still not older than anything: the genuine one that follows is taken.
  publish(manifestAt("2026-12-16T03:00:00Z"));
  ASSERT_TRUE(check());
  EXPECT_EQ(recorded("manifest"), "2026-12-16T03:00:00Z");

  // A stamp recorded late never moves the record back.
  auto stale = AcceptedStamp{kSignedManifest, *jsonio::parseRFC3339("2026-12-15T03:00:00Z"), trust.acceptedFile};
  // The record already holds a later time, so `recordAccepted` returns without writing.
  recordAccepted(stale);
  EXPECT_EQ(recorded("manifest"), "2026-12-16T03:00:00Z");
}

TEST_F(Signed, AnOlderDocumentIsRefusedAnEqualOrNewerOneAccepted) {
  publish(manifestAt("2026-12-17T03:00:00.5Z"));
  ASSERT_TRUE(check());

  // Older by 0.1 s, and refused.
  publish(manifestAt("2026-12-17T03:00:00.4Z"));
  EXPECT_EQ(errorOf(check()), "manifest is older than the one already installed");
  // The same instant in another zone is not older.
  publish(manifestAt("2026-12-17T04:00:00.5+01:00"));
  EXPECT_TRUE(check());
  EXPECT_EQ(recorded("manifest"), "2026-12-17T03:00:00.5Z");

  publish(manifestAt("2026-12-18T00:00:00Z"));
  EXPECT_TRUE(check());
  EXPECT_EQ(recorded("manifest"), "2026-12-18T00:00:00Z");
  publish(manifestAt("2026-12-17T03:00:00.5Z"));
  EXPECT_EQ(errorOf(check()), "manifest is older than the one already installed");

  // Each document keeps its own time.
  const std::string launcher = R"({"name":"l","size":1,"sha256":"x","url":"/l","signed_at":"2020-01-01T00:00:00Z"})";
  publish(launcher, std::nullopt, "/client/launcher.php");
  EXPECT_TRUE(check(kSignedLauncher, "/client/launcher.php"));
  EXPECT_EQ(recorded("launcher"), "2020-01-01T00:00:00Z");
  EXPECT_EQ(recorded("manifest"), "2026-12-18T00:00:00Z");
}

TEST_F(Signed, ASignedDocumentWithoutSignedAtIsRefused) {
  // A missing `signed_at` and a null one both end in the "has no signed_at" error.
  for (std::string doc : {R"({"files":[]})", R"({"signed_at":null,"files":[]})"}) {
    publish(doc);
    EXPECT_EQ(errorOf(check()), "manifest has no signed_at") << doc;
  }
  // An unparseable time must fail, but no particular text is required.
  publish(R"({"signed_at":"yesterday"})");
  EXPECT_FALSE(check());
  publish(R"({"name":"l","size":1})", std::nullopt, "/client/launcher.php");
  EXPECT_EQ(errorOf(check(kSignedLauncher, "/client/launcher.php")), "launcher description has no signed_at");
}

TEST_F(Signed, AnUnreadableRecordCountsAsNoneAndIsReplaced) {
  std::filesystem::create_directories(std::filesystem::path(trust.acceptedFile).parent_path());
  // A malformed record counts as empty; the accepted check replaces it with a valid one.
  std::ofstream(trust.acceptedFile) << "{not json";
  publish(manifestAt("2026-12-17T03:00:00Z"));
  EXPECT_TRUE(check());
  EXPECT_EQ(recorded("manifest"), "2026-12-17T03:00:00Z");
  // The atomic write must leave no ".tmp" file beside the record.
  EXPECT_FALSE(std::filesystem::exists(trust.acceptedFile + ".tmp"));
}

// The check stays off rather than stopping updates, but never silently.
TEST_F(Signed, ARecordThatCannotBeReadOrWrittenIsAWarningEachTime) {
  std::vector<std::string> lines;
  log::Capture capture([&](std::string_view line) { lines.emplace_back(line); });
  auto warnings = [&](std::string_view what) {
    return std::ranges::count_if(lines, [&](const std::string& l) {
      return l.find("Warning: " + trust.acceptedFile + " cannot be " + std::string(what)) != std::string::npos;
    });
  };

  // None yet: the first accepted document, nothing to warn about.
  publish(manifestAt("2026-12-17T03:00:00Z"));
  ASSERT_TRUE(check());
  // No record file is a not-found read, which is not warned about.
  EXPECT_TRUE(lines.empty()) << lines.front();

  // `ofstream` truncates, so the record is malformed again before each check. A check reads it in
  // `checkSigned` and again in `recordAccepted`, so the count is at least 2.
  std::ofstream(trust.acceptedFile) << "{not json";
  ASSERT_TRUE(check());
  std::ofstream(trust.acceptedFile) << "{not json";
  ASSERT_TRUE(check());
  EXPECT_GE(warnings("read (not a JSON object)"), 2);

  // Its folder is a file: nothing can be written there.
  lines.clear();
  // With "blocked" a file, nothing can be created below it. Each of the two checks that follow
  // logs one write warning.
  std::ofstream(dir / "blocked") << "a file";
  trust.acceptedFile = dir / "blocked/signed-documents.json";
  ASSERT_TRUE(check());
  ASSERT_TRUE(check());
  EXPECT_EQ(warnings("written"), 2) << ::testing::PrintToString(lines);
}

TEST_F(Signed, ASecondKeyServesAKeyRotation) {
  const std::string next = newKey();
  // Documents signed by either key pass.
  trust.keys.push_back(*sig::publicKeyOf(next));
  const std::string doc = manifestAt("2026-12-17T03:00:00Z");
  publish(doc, signatureOf(doc, next));
  EXPECT_TRUE(check());
  publish(doc, signatureOf(doc, key));
  EXPECT_TRUE(check());
}

TEST_F(Signed, WithoutAKeyNothingIsFetchedAndTheBodyIsLeftAlone) {
  // An empty PEM yields no keys and no key error, so checks are off.
  trust = trustFromPem("", trust.acceptedFile);
  ASSERT_FALSE(trust.enabled());
  site[kManifestPath] = {200, R"({"files":[]})"};
  auto resp = get(kManifestPath);
  http::Response* before = resp->get();
  auto stamp = checkSigned(kSignedManifest, *resp, kManifestPath, get, 1 << 20, trust);
  ASSERT_TRUE(stamp);
  recordAccepted(*stamp);
  // The same response object remains, only the document was requested, and no record file was
  // made.
  EXPECT_EQ(resp->get(), before);
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(trust.acceptedFile));
}

TEST_F(Signed, ABuiltInKeyThatCannotBeReadFailsEveryCheck) {
  // "AAAA" decodes to three zero bytes, which is no key. `keyError` is set, so `enabled()` is true
  // and every check fails.
  trust = trustFromPem("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", trust.acceptedFile);
  ASSERT_TRUE(trust.enabled());
  publish(manifestAt("2026-12-17T03:00:00Z"));
  EXPECT_EQ(errorOf(check()), "manifest signature is not valid: public key: not a P-256 key with an uncompressed point");
  // The check fails on the key error before any signature request is made.
  EXPECT_EQ(asked.size(), 1u) << "no signature asked for";
}

}  // namespace
}  // namespace tarnwick::updater
