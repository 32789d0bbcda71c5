#include <algorithm>
#include <array>
#include <cstdlib>

#include "platform/sha256.hpp"
#include "platform/windows/win32.hpp"

#include <bcrypt.h>

namespace tarnwick::crypto {

namespace {

// The algorithm provider is opened once for the process; each digest keeps a
// reusable hash object, so a new digest costs no allocation.
BCRYPT_ALG_HANDLE provider() {
  static BCRYPT_ALG_HANDLE alg = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_HASH_REUSABLE_FLAG)))
      std::abort();
    return h;
  }();
  return alg;
}

constexpr std::size_t kDigestBytes = 32;

}  // namespace

struct Sha256::Impl {
  BCRYPT_HASH_HANDLE hash = nullptr;
  Impl() {
    if (!BCRYPT_SUCCESS(::BCryptCreateHash(provider(), &hash, nullptr, 0, nullptr, 0, BCRYPT_HASH_REUSABLE_FLAG)))
      std::abort();
  }
  ~Impl() { ::BCryptDestroyHash(hash); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {}
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  // BCryptHashData takes at most 4 GiB at a time.
  while (!bytes.empty()) {
    const auto n = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
    auto* p = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
    if (!BCRYPT_SUCCESS(::BCryptHashData(impl_->hash, p, n, 0))) std::abort();
    bytes.remove_prefix(n);
  }
}

std::string Sha256::finishHex() {
  std::array<unsigned char, kDigestBytes> d{};
  // A reusable hash object starts over after it is finished.
  if (!BCRYPT_SUCCESS(::BCryptFinishHash(impl_->hash, d.data(), static_cast<ULONG>(d.size()), 0))) std::abort();
  return toHex(d.data(), d.size());
}

}  // namespace tarnwick::crypto
