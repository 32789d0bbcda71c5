// Signature checks on CNG: ECDSA P-256 over SHA-256, the signature r || s
// exactly as BCryptVerifySignature takes it.

#include "platform/signature.hpp"
#include "platform/windows/win32.hpp"

#include <bcrypt.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace tarnwick::signature {

namespace {

struct Provider {
  BCRYPT_ALG_HANDLE h = nullptr;
  Provider(const wchar_t* alg, ULONG flags) {
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&h, alg, nullptr, flags))) h = nullptr;
  }
};

// Opened once for the process.
BCRYPT_ALG_HANDLE ecdsa() {
  static Provider p(BCRYPT_ECDSA_P256_ALGORITHM, 0);
  return p.h;
}
BCRYPT_ALG_HANDLE sha256() {
  static Provider p(BCRYPT_SHA256_ALGORITHM, 0);
  return p.h;
}

bool digest(std::string_view data, unsigned char (&out)[32]) {
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!sha256() || !BCRYPT_SUCCESS(::BCryptCreateHash(sha256(), &hash, nullptr, 0, nullptr, 0, 0))) return false;
  bool ok = true;
  while (ok && !data.empty()) {
    const auto n = static_cast<ULONG>(std::min<std::size_t>(data.size(), 1u << 30));
    ok = BCRYPT_SUCCESS(::BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())), n, 0));
    data.remove_prefix(n);
  }
  ok = ok && BCRYPT_SUCCESS(::BCryptFinishHash(hash, out, sizeof out, 0));
  ::BCryptDestroyHash(hash);
  return ok;
}

std::unexpected<Error> notHere() { return fail("signing keys are made on Linux (tarnwick-publish keygen)"); }

}  // namespace

bool verify(const PublicKey& key, std::string_view data, const Signature& sig) {
  if (!ecdsa()) return false;
  // BCRYPT_ECCKEY_BLOB, then X and Y as the key holds them.
  std::vector<unsigned char> blob(sizeof(BCRYPT_ECCKEY_BLOB) + key.size());
  BCRYPT_ECCKEY_BLOB head{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
  std::memcpy(blob.data(), &head, sizeof head);
  std::memcpy(blob.data() + sizeof head, key.data(), key.size());
  BCRYPT_KEY_HANDLE k = nullptr;
  // A point that is not on the curve is refused here.
  if (!BCRYPT_SUCCESS(::BCryptImportKeyPair(ecdsa(), nullptr, BCRYPT_ECCPUBLIC_BLOB, &k, blob.data(),
                                            static_cast<ULONG>(blob.size()), 0)))
    return false;
  unsigned char hash[32];
  const bool ok = digest(data, hash) &&
                  BCRYPT_SUCCESS(::BCryptVerifySignature(k, nullptr, hash, sizeof hash, const_cast<PUCHAR>(sig.data()),
                                                         static_cast<ULONG>(sig.size()), 0));
  ::BCryptDestroyKey(k);
  return ok;
}

// The operator side serves the publishing tool, which signs on Linux.
Result<std::string> generatePrivateKey() { return notHere(); }
Result<PublicKey> publicKeyOf(std::string_view) { return notHere(); }
Result<Signature> sign(std::string_view, std::string_view) { return notHere(); }
Status writePrivateKeyFile(const std::string&, std::string_view) { return notHere(); }

}  // namespace tarnwick::signature
