#include "updater/digest.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "platform/fs.hpp"
#include "platform/strings.hpp"
#include "updater/download.hpp"

namespace tarnwick::updater {

namespace {

// Fetched once: an implicit fetch on every init costs more than hashing a small file.
const EVP_MD* sha256Algorithm() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md ? md : EVP_sha256();
}

std::string toHex(const unsigned char* d, unsigned len) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(static_cast<std::size_t>(len) * 2, '0');
  for (unsigned i = 0; i < len; ++i) {
    out[2 * i] = kDigits[d[i] >> 4];
    out[2 * i + 1] = kDigits[d[i] & 0x0f];
  }
  return out;
}

// 64 KiB: large enough that system calls don't matter, small enough to stay in cache.
constexpr std::size_t kReadBuffer = 64 * 1024;

}  // namespace

struct Sha256::Impl {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Impl() {
    if (!ctx || EVP_DigestInit_ex(ctx, sha256Algorithm(), nullptr) != 1) std::abort();
  }
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {}
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size());
}

std::string Sha256::finishHex() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> d{};
  unsigned len = 0;
  EVP_DigestFinal_ex(impl_->ctx, d.data(), &len);
  EVP_DigestInit_ex(impl_->ctx, sha256Algorithm(), nullptr);
  return toHex(d.data(), len);
}

bool sameDigest(std::string_view a, std::string_view b) { return text::equalsIgnoreCaseAscii(a, b); }

Result<FileDigest> sha256File(const std::string& path) {
  // One buffer and one digest state per thread, reused by every file it hashes.
  thread_local std::vector<char> buffer(kReadBuffer);
  thread_local Sha256 sha;

  auto file = fs::ReadFile::open(path);
  if (!file) return fail(file.error());
  std::int64_t total = 0;
  for (;;) {
    auto n = file->read(buffer);
    if (!n) {
      (void)sha.finishHex();  // leave the state fresh for the next file
      return fail(n.error());
    }
    if (*n == 0) break;
    sha.update(std::string_view(buffer.data(), *n));
    total += static_cast<std::int64_t>(*n);
  }
  return FileDigest{total, sha.finishHex()};
}

}  // namespace tarnwick::updater
