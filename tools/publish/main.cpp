// tarnwick-publish: writes the documents the game's web server publishes.
//
//   tarnwick-publish manifest CLIENT_DIR OUT_FILE [--base-url URL] [--app NAME] [--version V] [--skip-unsafe]
//       every file below CLIENT_DIR (dot files too) with its size and SHA-256,
//       in sorted path order with "/" separators. A file name the launcher
//       refuses fails the whole manifest (each one is named); --skip-unsafe
//       leaves such files out with a warning instead.
//   tarnwick-publish launcher EXE OUT_FILE --url URL
//       the launcher description: name, size, SHA-256 and download address
//   tarnwick-publish keygen OUT_DIR
//       a signing key pair: OUT_DIR/private.pem (owner only) and OUT_DIR/public.pem
//
// With --sign PRIVATE_KEY, manifest and launcher add "signed_at" (the time of
// publishing, RFC 3339 UTC) and write OUT_FILE.sig beside OUT_FILE: the
// ECDSA P-256 / SHA-256 signature of OUT_FILE's exact bytes, r || s in base64.

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/json.hpp"
#include "platform/path.hpp"
#include "platform/strings.hpp"
#include "platform/signature.hpp"
#include "selfupdate/launcher_info.hpp"
#include "updater/download.hpp"
#include "updater/updater.hpp"

namespace {

using namespace tarnwick;
namespace stdfs = std::filesystem;

using updater::FileEntry;
using updater::Manifest;

// Paths are UTF-8 throughout (fs:: and the arguments are). std::filesystem
// reads a plain char string in the ANSI code page on Windows, so it is given
// and gives back UTF-8 explicitly: a client folder under C:\Users\Łukasz works.
stdfs::path fsPath(const std::string& utf8) { return stdfs::path(std::u8string(utf8.begin(), utf8.end())); }
std::string utf8(const std::u8string& s) { return std::string(s.begin(), s.end()); }

// Writes beside the target, then renames: a reader never sees half a document.
Status writeFile(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  auto f = fs::WriteFile::create(tmp);
  if (!f) return fail(f.error());
  Status st = f->write(text);
  if (st) st = f->close();
  if (st) st = fs::rename(tmp, path);
  if (!st) (void)fs::remove(tmp);
  return st;
}

Result<std::string> readWhole(const std::string& path) {
  auto f = fs::ReadFile::open(path);
  if (!f) return fail(f.error());
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = f->read(buf);
    if (!n) return fail(n.error());
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

bool isUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    std::uint32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// Why a player's launcher could not use this file, or nothing when it can.
// The launcher refuses the whole manifest for one such entry, so every
// player's update would fail.
std::optional<std::string> unsafeReason(const std::string& rel) {
  if (!isUtf8(rel)) return "not UTF-8, so no JSON text can name it";
  if (!updater::isSafeRelativePath(rel))
    return "an unsafe manifest path to the launcher (a device name, \":\" or \"..\")";
  // Windows drops a trailing blank or dot from every name, so a player would
  // get another name than the one listed (and "a." and "a" would be one file).
  std::size_t start = 0;
  for (std::size_t i = 0; i <= rel.size(); ++i) {
    if (i < rel.size() && rel[i] != '/') continue;
    const std::string_view element = std::string_view(rel).substr(start, i - start);
    if (element.ends_with(' ') || element.ends_with('.')) return "a name ends in a blank or a dot, which Windows drops";
    start = i + 1;
  }
  return std::nullopt;
}


// Reads the signing key once, before anything is published.
Result<std::string> readKey(const std::string& keyFile) {
  auto pem = readWhole(keyFile);
  if (!pem) return fail(pem.error());
  if (auto k = signature::publicKeyOf(*pem); !k) return failf("{}: {}", keyFile, k.error().text);
  return std::move(*pem);
}

// Now in UTC, to the millisecond: two documents published one after the other
// carry different times.
std::string signedAtNow() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  jsonio::DateTime t;
  t.unixSeconds = ms / 1000;
  t.nanos = static_cast<std::int32_t>(ms % 1000) * 1'000'000;
  return jsonio::formatRFC3339(t);
}

// The document, then its signature beside it. A launcher that asks between
// the two renames finds them apart and fails that one attempt; the next finds
// them together.
Status writeDocument(const std::string& out, const std::string& text, const std::string& key) {
  if (key.empty()) return writeFile(out, text);
  auto sig = signature::sign(key, text);
  if (!sig) return fail(sig.error());
  if (auto st = writeFile(out, text); !st) return st;
  return writeFile(out + ".sig", signature::signatureFileText(*sig));
}

Status keygen(const std::string& dir) {
  if (auto st = fs::mkdirAll(dir); !st) return st;
  auto pem = signature::generatePrivateKey();
  if (!pem) return fail(pem.error());
  auto pub = signature::publicKeyOf(*pem);
  if (!pub) return fail(pub.error());
  const std::string privatePath = path::join({dir, "private.pem"});
  const std::string publicPath = path::join({dir, "public.pem"});
  // Never over an existing key: that would lose the only copy of it.
  if (auto st = signature::writePrivateKeyFile(privatePath, *pem); !st) return st;
  if (auto st = writeFile(publicPath, signature::publicKeyPem(*pub)); !st) return st;
  std::fprintf(stderr, "%s: private key (keep it secret)\n%s: public key (TARNWICK_PUBLIC_KEY)\n", privatePath.c_str(),
               publicPath.c_str());
  return {};
}

Status publishManifest(const std::string& dir, const std::string& out, Manifest m, bool skipUnsafe,
                       const std::string& key) {
  std::error_code ec;
  std::vector<std::string> rel;
  const stdfs::path root = fsPath(dir);
  for (auto it = stdfs::recursive_directory_iterator(root, ec); !ec && it != stdfs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file(ec)) rel.push_back(utf8(stdfs::relative(it->path(), root, ec).generic_u8string()));
    if (ec) break;
  }
  if (ec) return failf("list {}: {}", dir, ec.message());
  std::sort(rel.begin(), rel.end());

  std::vector<std::string> refused;
  std::erase_if(rel, [&](const std::string& p) {
    auto why = unsafeReason(p);
    if (why) refused.push_back(fmt::format("{}: {}", text::quote(p), *why));
    return why.has_value();
  });
  for (const auto& r : refused) {
    std::fprintf(stderr, "tarnwick-publish: %s%s\n", skipUnsafe ? "warning: left out " : "unsafe file name ",
                 r.c_str());
  }
  if (!refused.empty() && !skipUnsafe)
    return failf("{} file name(s) the launcher cannot use; nothing written (--skip-unsafe leaves them out)",
                 refused.size());

  m.Files.resize(rel.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::optional<Error>> errors(rel.size());
  const unsigned workers =
      static_cast<unsigned>(std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), rel.size()));
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      // sha256File keeps one buffer per thread, reused for every file it hashes.
      for (std::size_t i; (i = next.fetch_add(1)) < rel.size();) {
        auto d = updater::sha256File(path::join({dir, rel[i]}));
        if (!d) {
          errors[i] = d.error();
          continue;
        }
        m.Files[i] = FileEntry{rel[i], d->bytes, d->hex, {}};
      }
    });
  }
  for (auto& t : pool) t.join();
  for (auto& e : errors)
    if (e) return fail(*e);

  // One entry per line: readable, and small enough for a hundred thousand files.
  auto head = jsonio::toJson<nlohmann::ordered_json>(m);
  head.erase("files");
  if (!key.empty()) head["signed_at"] = signedAtNow();
  std::string text = head.dump();
  text.pop_back();  // the closing brace
  text += ",\"files\":[";
  for (std::size_t i = 0; i < m.Files.size(); ++i) {
    text += i ? ",\n" : "\n";
    text += jsonio::toJson<nlohmann::ordered_json>(m.Files[i]).dump();
  }
  text += "\n]}\n";
  if (auto st = writeDocument(out, text, key); !st) return st;
  std::fprintf(stderr, "%s: %zu files\n", out.c_str(), m.Files.size());
  return {};
}

Status publishLauncher(const std::string& exe, const std::string& out, const std::string& url, const std::string& key) {
  auto d = updater::sha256File(exe);
  if (!d) return fail(d.error());
  selfupdate::launcherInfo info{utf8(fsPath(exe).filename().u8string()), d->bytes, d->hex, url};
  auto doc = jsonio::toJson<nlohmann::ordered_json>(info);
  if (!key.empty()) doc["signed_at"] = signedAtNow();
  return writeDocument(out, doc.dump(1) + "\n", key);
}

int usage() {
  std::fprintf(stderr,
               "usage: tarnwick-publish manifest CLIENT_DIR OUT_FILE [--base-url URL] [--app NAME] [--version V]\n"
               "                                 [--skip-unsafe] [--sign PRIVATE_KEY]\n"
               "       tarnwick-publish launcher EXE OUT_FILE --url URL [--sign PRIVATE_KEY]\n"
               "       tarnwick-publish keygen OUT_DIR\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = tarnwick::fs::arguments(argc, argv);
  if (args.size() == 2 && args[0] == "keygen") {
    if (auto st = keygen(args[1]); !st) {
      std::fprintf(stderr, "tarnwick-publish: %s\n", st.error().text.c_str());
      return 1;
    }
    return 0;
  }
  if (args.size() < 3) return usage();
  const std::string cmd = args[0], in = args[1], out = args[2];
  std::string baseURL, url, app = "Tarnwick", version = "1", keyFile;
  bool skipUnsafe = false;
  for (std::size_t i = 3; i < args.size(); ++i) {
    if (args[i] == "--skip-unsafe") {
      skipUnsafe = true;
      continue;
    }
    if (i + 1 >= args.size()) return usage();
    const std::string& k = args[i];
    const std::string& v = args[++i];
    if (k == "--base-url") baseURL = v;
    else if (k == "--url") url = v;
    else if (k == "--app") app = v;
    else if (k == "--version") version = v;
    else if (k == "--sign") keyFile = v;
    else return usage();
  }
  std::string key;
  if (!keyFile.empty()) {
    auto read = readKey(keyFile);
    if (!read) {
      std::fprintf(stderr, "tarnwick-publish: %s\n", read.error().text.c_str());
      return 1;
    }
    key = std::move(*read);
  }
  Status st;
  if (cmd == "manifest") {
    st = publishManifest(in, out, Manifest{app, version, baseURL, {}}, skipUnsafe, key);
  } else if (cmd == "launcher") {
    if (url.empty()) return usage();
    st = publishLauncher(in, out, url, key);
  } else {
    return usage();
  }
  if (!st) {
    std::fprintf(stderr, "tarnwick-publish: %s\n", st.error().text.c_str());
    return 1;
  }
  return 0;
}
