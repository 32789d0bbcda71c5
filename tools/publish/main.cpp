// tarnwick-publish: writes the documents the game's web server publishes.
//
//   tarnwick-publish manifest CLIENT_DIR OUT_FILE [--base-url URL] [--mirror URL]... [--app NAME] [--version V]
//                             [--skip-unsafe]
//       every file below CLIENT_DIR (dot files too) with its size and SHA-256,
//       in sorted path order with "/" separators. A link is listed under its
//       own name when it leads to a file inside CLIENT_DIR. A name Windows or
//       Linux cannot hold, two names one file or folder on a player's disk,
//       and any other link fail the whole manifest (each one is named);
//       --skip-unsafe leaves such files out with a warning instead. A file
//       that changes while it is read fails the run. Every file of at least
//       --chunks-from bytes (default 4 MiB; 0: none) also gets a chunk index,
//       written to CHUNKS_DIR/<its sha256>.chunks (--chunks CHUNKS_DIR,
//       default: the folder "chunks" beside OUT_FILE, which the server serves
//       as /client/chunks/), and its entry a "chunks" field with the index's
//       size and SHA-256, so launchers patch it from their old copy.
//       OUT_FILE and CHUNKS_DIR must lie outside CLIENT_DIR (the run is
//       refused otherwise: they would be listed as client files next time).
//       --mirror URL (repeatable) lists a files root launchers try, in the
//       order given, before the server's own /client/files/; --base-url is
//       only recorded (no launcher downloads from it).
//   tarnwick-publish launcher EXE OUT_FILE --url URL
//       the launcher description: name, size, SHA-256 and download address
//   tarnwick-publish check URL [--key PUBLIC_KEY] [--deep] [--ca PEM]
//       reads a deployed server as a launcher would and prints a table of
//       what it found (check.cpp)
//   tarnwick-publish keygen OUT_DIR
//       a signing key pair: OUT_DIR/private.pem (owner only) and OUT_DIR/public.pem
//
// With --sign PRIVATE_KEY, manifest and launcher add "signed_at" (the time of
// publishing, RFC 3339 UTC) and write OUT_FILE.sig beside OUT_FILE: the
// ECDSA P-256 / SHA-256 signature, r || s in base64, of the document's kind
// line ("tarnwick-manifest-v1\n" or "tarnwick-launcher-v1\n", not written
// out) followed by OUT_FILE's exact bytes.

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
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
#include "platform/signature.hpp"
#include "platform/strings.hpp"
#include "selfupdate/launcher_info.hpp"
#include "updater/download.hpp"
#include "updater/digest.hpp"
#include "updater/patch.hpp"
#include "updater/signed.hpp"
#include "updater/updater.hpp"
#include "tools/publish/check.hpp"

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

// "NAME.part.resume", the longest name a launcher makes beside NAME (its
// download and that download's resume note), must fit in 255 bytes, the
// longest name Linux file systems hold (Windows: 255 UTF-16 units, never
// fewer than the UTF-8 bytes).
constexpr std::size_t kMaxNameBytes = 255 - std::string_view(".part.resume").size();

// Why a player's launcher could not use this file, or nothing when it can.
// The launcher refuses the whole manifest for one such entry, so every
// player's update would fail; a name one system cannot hold would fail every
// player on it.
std::optional<std::string> unsafeReason(const std::string& rel) {
  if (!isUtf8(rel)) return "not UTF-8, so no JSON text can name it";
  for (const char c : rel) {
    if (static_cast<unsigned char>(c) < 0x20) return "a control character, which Windows does not allow in a name";
    if (c == '\\') return "a \"\\\", which Windows reads as a folder separator";
    if (std::string_view("<>|?*\"").find(c) != std::string_view::npos)
      return fmt::format("a \"{}\", which Windows does not allow in a name", c);
  }
  // Windows drops a trailing blank or dot from every name, so a player would
  // get another name than the one listed (and "a." and "a" would be one file).
  std::size_t start = 0;
  for (std::size_t i = 0; i <= rel.size(); ++i) {
    if (i < rel.size() && rel[i] != '/') continue;
    const std::string_view element = std::string_view(rel).substr(start, i - start);
    if (element.ends_with(' ') || element.ends_with('.')) return "a name ends in a blank or a dot, which Windows drops";
    if (i == rel.size() && element.size() > kMaxNameBytes)
      return fmt::format("a name of {} bytes; a launcher's temporary names for it would pass 255 (at most {})",
                         element.size(), kMaxNameBytes);
    start = i + 1;
  }
  if (!updater::isSafeRelativePath(rel))
    return "an unsafe manifest path to the launcher (a device name, \":\" or \"..\")";
  return std::nullopt;
}

// The letter Windows takes as the same as `c` in a file name, in lower case,
// for the scripts a client's files are named in: Latin with its accented
// letters (Latin-1, Latin Extended-A: Polish, Czech, French...), Greek and
// Cyrillic. Any other code point stands for itself.
char32_t foldCase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;  // À..Þ, not ×
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;  // no simple pair
    if (c == 0x178) return 0xFF;  // Ÿ, whose lower case is in Latin-1
    // Pairs of upper and lower case, the upper one odd in these two runs.
    const bool upperOdd = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    return c % 2 == (upperOdd ? 1u : 0u) ? c + 1 : c;
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;  // Α..Ϋ
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;                // А..Я
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;                // Ѐ..Џ
  return c;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// A path as a Windows player's disk tells names apart: letter case ignored
// (foldCase) and either slash a separator. `rel` is valid UTF-8.
std::string foldedKey(std::string_view rel) {
  std::string k;
  k.reserve(rel.size());
  for (std::size_t i = 0; i < rel.size();) {
    const auto lead = static_cast<unsigned char>(rel[i]);
    const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? lead : lead & (0x7F >> len);
    for (std::size_t n = 1; n < len; ++n) c = (c << 6) | (static_cast<unsigned char>(rel[i + n]) & 0x3F);
    appendUtf8(k, c == '\\' ? U'/' : foldCase(c));
    i += len;
  }
  return k;
}

// The names a launcher writes beside an entry while it downloads it.
constexpr std::string_view kTemporarySuffixes[] = {".part", ".part.resume"};

// Entries a launcher could not place side by side, checked against those
// kept so far (in path order): the same file once letter case is ignored, a
// file where another needs a folder, and a folder named as another entry's
// temporary file. ("x" and "x.part" as two files are fine: the launcher then
// downloads into another temporary name.)
class ClashCheck {
 public:
  // Why `rel` cannot join those kept, or nothing (then it is kept).
  std::optional<std::string> add(const std::string& rel) {
    const std::string key = foldedKey(rel);
    if (auto it = files_.find(key); it != files_.end())
      return fmt::format("the same file as {} once letter case is ignored", text::quote(it->second));
    if (auto it = folders_.find(key); it != folders_.end())
      return fmt::format("a file where {} needs a folder (letter case ignored)", text::quote(it->second));
    for (std::size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
      const std::string folder = key.substr(0, slash);
      if (auto it = files_.find(folder); it != files_.end())
        return fmt::format("its folder is the file {} (letter case ignored)", text::quote(it->second));
      if (auto it = temporaries_.find(folder); it != temporaries_.end())
        return fmt::format("its folder {} is where a launcher downloads {}", text::quote(rel.substr(0, slash)),
                           text::quote(it->second));
    }
    for (const auto suffix : kTemporarySuffixes) {
      if (auto it = folders_.find(key + std::string(suffix)); it != folders_.end())
        return fmt::format("a launcher downloads it to {}, which is the folder of {}",
                           text::quote(rel + std::string(suffix)), text::quote(it->second));
    }
    files_.emplace(key, rel);
    for (std::size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1))
      folders_.emplace(key.substr(0, slash), rel);
    for (const auto suffix : kTemporarySuffixes) temporaries_.emplace(key + std::string(suffix), rel);
    return std::nullopt;
  }

 private:
  // Folded key -> the first listed path that made it.
  std::map<std::string, std::string> files_, folders_, temporaries_;
};

// A file to list: its manifest path, and what is read for it (a link's target).
struct Listed {
  std::string rel;
  stdfs::path source;
};

bool isInside(const stdfs::path& p, const stdfs::path& dir) {
  const auto [d, q] = std::ranges::mismatch(dir, p);
  return d == dir.end() && q != p.end();
}

// Every regular file below `dir` and every link there, in path order. A link
// is listed when it leads to a regular file inside `dir`; any other one goes
// to `refused`, named with the reason. Links to folders are not entered.
Result<std::vector<Listed>> walk(const std::string& dir, std::vector<std::string>& refused) {
  std::error_code ec;
  const stdfs::path top = fsPath(dir);
  const stdfs::path root = stdfs::canonical(top, ec);
  if (ec) return failf("list {}: {}", dir, ec.message());
  std::vector<Listed> found;
  for (auto it = stdfs::recursive_directory_iterator(top, ec); !ec && it != stdfs::recursive_directory_iterator();
       it.increment(ec)) {
    const stdfs::path& p = it->path();
    const std::string rel = utf8(p.lexically_relative(top).generic_u8string());
    const auto st = it->symlink_status(ec);
    if (ec) return failf("list {}: {}", utf8(p.u8string()), ec.message());
    if (stdfs::is_regular_file(st)) {
      found.push_back({rel, p});
      continue;
    }
    if (!stdfs::is_symlink(st)) continue;  // folders are entered; sockets and devices are no game files
    std::error_code linkEc;
    const stdfs::path target = stdfs::canonical(p, linkEc);
    std::string why;
    if (linkEc)
      why = fmt::format("a link to nothing ({})", linkEc.message());
    else if (stdfs::is_directory(target))
      why = "a link to a folder; only links to files are followed";
    else if (!stdfs::is_regular_file(target))
      why = "a link to something that is not a file";
    else if (!isInside(target, root))
      why = "a link to a file outside the folder";
    if (why.empty())
      found.push_back({rel, target});
    else
      refused.push_back(fmt::format("link {}: {}", text::quote(rel), why));
  }
  if (ec) return failf("list {}: {}", dir, ec.message());
  std::ranges::sort(found, {}, &Listed::rel);
  return found;
}

// What a file looks like from outside: equal before and after reading it, or
// it changed in between.
struct Seen {
  std::uintmax_t size = 0;
  stdfs::file_time_type mtime;
  bool operator==(const Seen&) const = default;
};

Result<Seen> look(const stdfs::path& p) {
  std::error_code ec;
  Seen s{stdfs::file_size(p, ec), {}};
  if (!ec) s.mtime = stdfs::last_write_time(p, ec);
  if (ec) return failf("{}: {}", utf8(p.u8string()), ec.message());
  return s;
}

// The entry of one file, with its digest checked against the file's size
// and time before and after: a file still being written fails by name. From
// `chunksFrom` bytes up, its chunk index is made in the same read.
struct Entry {
  FileEntry entry;
  std::string index;  // the index's bytes; empty: none
};
Result<Entry> entryOf(const Listed& f, std::int64_t chunksFrom) {
  auto before = look(f.source);
  if (!before) return fail(before.error());
  auto d = updater::digestAndIndexFile(utf8(f.source.u8string()), chunksFrom);
  if (!d) return fail(d.error());
  auto after = look(f.source);
  if (!after) return fail(after.error());
  if (*before != *after || static_cast<std::uintmax_t>(d->digest.bytes) != before->size)
    return failf("{} changed while it was read; publish again once it is left alone", text::quote(f.rel));
  Entry e{FileEntry{f.rel, d->digest.bytes, d->digest.hex, {}, {}}, {}};
  if (d->index) {
    e.index = updater::chunks::encode(*d->index);
    updater::Sha256 sha;
    sha.update(e.index);
    e.entry.Chunks = updater::ChunkIndexRef{static_cast<std::int64_t>(e.index.size()), sha.finishHex()};
  }
  return e;
}

// The index of a file, named by the file's digest: identical files share it,
// and its bytes never change, so an existing one is left as it is.
Status writeIndex(const std::string& dir, const FileEntry& e, const std::string& bytes) {
  const std::string p = path::join({dir, e.SHA256 + ".chunks"});
  if (auto have = readWhole(p); have && *have == bytes) return {};
  return writeFile(p, bytes);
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
Status writeDocument(const updater::SignedDocument& kind, const std::string& out, const std::string& text,
                     const std::string& key) {
  if (key.empty()) return writeFile(out, text);
  auto sig = signature::sign(key, updater::signedBytes(kind, text));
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

struct ChunkOptions {
  std::string dir;  // empty: "chunks" beside the manifest
  std::int64_t from = updater::chunks::kIndexMinFile;
};

// Refuses a manifest, its signature or the chunk indexes written inside the
// client folder: the next run would list them as client files (the manifest
// with the digest of its previous self), and every launcher would download
// them into the game's folder.
Status outsideClient(const std::string& dir, const std::string& out, const std::string& chunksDir) {
  std::error_code ec;
  const stdfs::path root = stdfs::weakly_canonical(fsPath(dir), ec);
  if (ec) return failf("list {}: {}", dir, ec.message());
  const std::pair<const char*, const std::string*> written[] = {{"the manifest", &out}, {"the chunks folder", &chunksDir}};
  for (const auto& [what, where] : written) {
    const stdfs::path p = stdfs::weakly_canonical(fsPath(*where), ec);
    if (ec) return failf("{}: {}", *where, ec.message());
    if (p == root || isInside(p, root))
      return failf("{} {} is inside the client folder {}, so it would be published as a client file; write it "
                   "elsewhere (nothing written)",
                   what, text::quote(*where), text::quote(dir));
  }
  return {};
}

Status publishManifest(const std::string& dir, const std::string& out, Manifest m, bool skipUnsafe,
                       const std::string& key, const ChunkOptions& chunkOpts) {
  const std::string chunksDir = chunkOpts.dir.empty() ? path::join({path::dir(out), "chunks"}) : chunkOpts.dir;
  if (auto st = outsideClient(dir, out, chunksDir); !st) return st;
  std::vector<std::string> refused;
  auto found = walk(dir, refused);
  if (!found) return fail(found.error());
  std::vector<Listed> files;
  ClashCheck clashes;
  for (auto& f : *found) {
    if (auto why = unsafeReason(f.rel))
      refused.push_back(fmt::format("unsafe file name {}: {}", text::quote(f.rel), *why));
    else if (auto clash = clashes.add(f.rel))
      refused.push_back(fmt::format("clashing file name {}: {}", text::quote(f.rel), *clash));
    else
      files.push_back(std::move(f));
  }
  for (const auto& r : refused) {
    // "left out" keeps the quoted name right after it, as the refusal has it.
    const std::string shown = r.substr(r.find('"'));
    if (skipUnsafe)
      std::fprintf(stderr, "tarnwick-publish: warning: left out %s\n", shown.c_str());
    else
      std::fprintf(stderr, "tarnwick-publish: %s\n", r.c_str());
  }
  if (!refused.empty() && !skipUnsafe)
    return failf("{} file(s) a launcher cannot use; nothing written (--skip-unsafe leaves them out)", refused.size());

  m.Files.resize(files.size());
  std::vector<std::string> indexes(files.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::optional<Error>> errors(files.size());
  const unsigned workers =
      static_cast<unsigned>(std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), files.size()));
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
        auto e = entryOf(files[i], chunkOpts.from);
        if (e) {
          m.Files[i] = std::move(e->entry);
          indexes[i] = std::move(e->index);
        } else
          errors[i] = e.error();
      }
    });
  }
  for (auto& t : pool) t.join();
  for (auto& e : errors)
    if (e) return fail(*e);
  // The indexes first: a launcher that reads the new manifest finds them.
  std::size_t indexed = 0;
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    if (indexes[i].empty()) continue;
    if (indexed++ == 0)
      if (auto st = fs::mkdirAll(chunksDir); !st) return st;
    if (auto st = writeIndex(chunksDir, m.Files[i], indexes[i]); !st) return st;
  }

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
  if (auto st = writeDocument(updater::kSignedManifest, out, text, key); !st) return st;
  std::fprintf(stderr, "%s: %zu files\n", out.c_str(), m.Files.size());
  if (indexed > 0) std::fprintf(stderr, "%s: %zu chunk indexes\n", chunksDir.c_str(), indexed);
  return {};
}

Status publishLauncher(const std::string& exe, const std::string& out, const std::string& url, const std::string& key) {
  auto d = updater::sha256File(exe);
  if (!d) return fail(d.error());
  selfupdate::launcherInfo info{utf8(fsPath(exe).filename().u8string()), d->bytes, d->hex, url};
  auto doc = jsonio::toJson<nlohmann::ordered_json>(info);
  if (!key.empty()) doc["signed_at"] = signedAtNow();
  return writeDocument(updater::kSignedLauncher, out, doc.dump(1) + "\n", key);
}

int usage() {
  std::fprintf(stderr,
               "usage: tarnwick-publish manifest CLIENT_DIR OUT_FILE [--mirror URL]... [--base-url URL] [--app NAME]\n"
               "                                 [--version V] [--skip-unsafe] [--sign PRIVATE_KEY] [--chunks DIR]\n"
               "                                 [--chunks-from BYTES]\n"
               "       tarnwick-publish launcher EXE OUT_FILE --url URL [--sign PRIVATE_KEY]\n"
               "       tarnwick-publish check URL [--key PUBLIC_KEY] [--deep] [--ca PEM]\n"
               "       tarnwick-publish keygen OUT_DIR\n"
               "--mirror: a files root launchers try before the server's own (repeatable, in order);\n"
               "--base-url: recorded in the manifest only, no launcher downloads from it\n");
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
  if (!args.empty() && args[0] == "check") return publish::runCheck(std::span(args).subspan(1));
  if (args.size() < 3) return usage();
  const std::string cmd = args[0], in = args[1], out = args[2];
  std::string baseURL, url, app = "Tarnwick", version = "1", keyFile;
  std::vector<std::string> mirrors;
  bool skipUnsafe = false;
  ChunkOptions chunkOpts;
  for (std::size_t i = 3; i < args.size(); ++i) {
    if (args[i] == "--skip-unsafe") {
      skipUnsafe = true;
      continue;
    }
    if (i + 1 >= args.size()) return usage();
    const std::string& k = args[i];
    const std::string& v = args[++i];
    if (k == "--base-url") baseURL = v;
    else if (k == "--mirror") mirrors.push_back(v);
    else if (k == "--url") url = v;
    else if (k == "--app") app = v;
    else if (k == "--version") version = v;
    else if (k == "--sign") keyFile = v;
    else if (k == "--chunks") chunkOpts.dir = v;
    else if (k == "--chunks-from") {
      std::int64_t n = 0;
      const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      if (ec != std::errc() || end != v.data() + v.size() || n < 0) return usage();
      chunkOpts.from = n;
    }
    else return usage();
  }
  for (const auto& m : mirrors) {
    // Launchers take only https mirrors: a file's digest guards its bytes,
    // not who learns which files a player fetches.
    if (!m.starts_with("https://") || m.size() <= 8) {
      std::fprintf(stderr, "tarnwick-publish: --mirror %s: not an https address\n", m.c_str());
      return 1;
    }
  }
  if (mirrors.size() > updater::kMaxMirrors) {
    std::fprintf(stderr, "tarnwick-publish: at most %zu mirrors\n", updater::kMaxMirrors);
    return 1;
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
    st = publishManifest(in, out, Manifest{app, version, baseURL, mirrors, {}}, skipUnsafe, key, chunkOpts);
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
