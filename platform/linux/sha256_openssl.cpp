/*
 * Incremental SHA-256 on OpenSSL's EVP: each Sha256 owns one digest context, initialised on
 * construction and fed by update, and finishHex yields the hex digest and resets the context, so
 * one object can hash again.
 */
#include <openssl/evp.h>

#include <array>
#include <cstdlib>

#include "platform/sha256.hpp"

namespace tarnwick::crypto {

namespace {
// Fetched once: an implicit fetch on every init costs more than hashing a small file.
const EVP_MD* sha256Algorithm() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  // A failed fetch stays null for the whole process, and the built-in EVP_sha256 then stands in.
  return md ? md : EVP_sha256();
}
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

}  // namespace tarnwick::crypto
