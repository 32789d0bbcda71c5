// ECDSA P-256 / SHA-256 on OpenSSL's libcrypto (EVP). The wire forms are raw
// (see platform/signature.hpp); this file converts to and from OpenSSL's DER.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "platform/signature.hpp"

namespace tarnwick::signature {

namespace {

// One deleter type for every OpenSSL object held here; overload resolution picks the matching free
// function for each T.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
  void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

// The SubjectPublicKeyInfo of a P-256 point: the PEM's DER, which OpenSSL reads directly.
Owned<EVP_PKEY> keyFromPoint(const PublicKey& key) {
  // The key goes through the PEM text from publicKeyPem; a key the PEM reader rejects yields null,
  // which verify treats as a failed check.
  auto pem = publicKeyPem(key);
  Owned<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  return Owned<EVP_PKEY>(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

// True only for an EC key whose group name maps to prime256v1, so RSA keys and EC keys on other
// curves give false.
bool isP256(EVP_PKEY* k) {
  if (EVP_PKEY_get_base_id(k) != EVP_PKEY_EC) return false;
  char group[64] = {};
  std::size_t len = 0;
  return EVP_PKEY_get_group_name(k, group, sizeof group, &len) == 1 &&
         OBJ_txt2nid(group) == NID_X9_62_prime256v1;
}

// Parses a PEM private key, refusing encrypted keys and anything but P-256, so sign and
// publicKeyOf work on one key kind.
Result<Owned<EVP_PKEY>> readPrivateKey(std::string_view pem) {
  Owned<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return fail("private key: out of memory");
  // No pass phrase callback: an encrypted key fails instead of prompting.
  Owned<EVP_PKEY> k(PEM_read_bio_PrivateKey(bio.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr));
  if (!k) return fail("private key: not a readable unencrypted PEM private key");
  if (!isP256(k.get())) return fail("private key: not a P-256 key");
  return k;
}

}  // namespace

// Every failure on the way, an unreadable key included, returns false rather than an error.
bool verify(const PublicKey& key, std::string_view data, const Signature& sig) {
  Owned<EVP_PKEY> pkey = keyFromPoint(key);
  if (!pkey) return false;
  Owned<ECDSA_SIG> es(ECDSA_SIG_new());
  if (!es) return false;
  // The raw signature is r then s, 32 big-endian bytes each; OpenSSL's verifier wants them as a
  // DER ECDSA-Sig-Value, built below.
  Owned<BIGNUM> r(BN_bin2bn(sig.data(), 32, nullptr));
  Owned<BIGNUM> s(BN_bin2bn(sig.data() + 32, 32, nullptr));
  // ECDSA_SIG_set0 takes r and s only on success; on failure the Owned holders still free them.
  if (!r || !s || ECDSA_SIG_set0(es.get(), r.get(), s.get()) != 1) return false;
  (void)r.release();  // owned by the signature now
  (void)s.release();
  unsigned char* der = nullptr;
  // i2d_ECDSA_SIG allocates der, and derOwned frees it with OPENSSL_free on every return below.
  const int derLen = i2d_ECDSA_SIG(es.get(), &der);
  if (derLen <= 0) return false;
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> derOwned(der, [](unsigned char* p) { OPENSSL_free(p); });

  Owned<EVP_MD_CTX> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(md.get(), der, static_cast<std::size_t>(derLen),
                          reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

Result<std::string> generatePrivateKey() {
  Owned<EVP_PKEY> k(EVP_EC_gen("P-256"));
  if (!k) return fail("cannot generate a P-256 key");
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  // No cipher and no pass phrase give an unencrypted PEM, the only form readPrivateKey accepts.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), k.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return fail("cannot write the private key");
  char* p = nullptr;
  // p points into the BIO's own buffer, so the string copies it before bio is freed on return.
  const long n = BIO_get_mem_data(bio.get(), &p);
  return std::string(p, static_cast<std::size_t>(n));
}

Result<PublicKey> publicKeyOf(std::string_view privateKeyPem) {
  auto k = readPrivateKey(privateKeyPem);
  if (!k) return fail(k.error());
  unsigned char* der = nullptr;
  // i2d_PUBKEY emits the DER SubjectPublicKeyInfo of the key's public half; owned frees it on
  // every return.
  const int n = i2d_PUBKEY(k->get(), &der);
  if (n <= 0) return fail("private key: cannot derive the public key");
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(der, [](unsigned char* p) { OPENSSL_free(p); });
  // The same SubjectPublicKeyInfo the portable reader understands.
  std::string pem = "-----BEGIN PUBLIC KEY-----\n" +
                    base64Encode(std::span<const std::uint8_t>(der, static_cast<std::size_t>(n))) +
                    "\n-----END PUBLIC KEY-----\n";
  // Round-tripping through the portable PEM reader makes the result match what that reader yields
  // for the same key.
  auto keys = readPublicKeysPem(pem);
  if (!keys) return fail(keys.error());
  return keys->front();
}

Result<Signature> sign(std::string_view privateKeyPem, std::string_view data) {
  auto k = readPrivateKey(privateKeyPem);
  if (!k) return fail(k.error());
  Owned<EVP_MD_CTX> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, k->get()) != 1)
    return fail("cannot start signing");
  std::size_t len = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  // A first call with no buffer gives the largest DER length; the second sets len to the actual,
  // possibly shorter, size.
  if (EVP_DigestSign(md.get(), nullptr, &len, bytes, data.size()) != 1) return fail("cannot sign");
  std::vector<unsigned char> der(len);
  if (EVP_DigestSign(md.get(), der.data(), &len, bytes, data.size()) != 1) return fail("cannot sign");
  const unsigned char* p = der.data();
  // The DER is split back into r and s for the raw 64-byte form.
  Owned<ECDSA_SIG> es(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len)));
  if (!es) return fail("cannot read the signature");
  Signature out;
  // BN_bn2binpad left-pads each value with zeros to 32 bytes; a value too long for 32 gives -1 and
  // the signature is refused.
  if (BN_bn2binpad(ECDSA_SIG_get0_r(es.get()), out.data(), 32) != 32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(es.get()), out.data() + 32, 32) != 32)
    return fail("cannot write the signature");
  return out;
}

Status writePrivateKeyFile(const std::string& path, std::string_view text) {
  // Created with its final mode, never following a link: nobody else can
  // open it between its creation and the write.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // With O_EXCL an existing file at path fails the open rather than being overwritten.
  if (fd < 0) return fail(systemError(errno, "create " + path));
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop resumes from done; a write interrupted by a
  // signal is retried.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Error e = systemError(errno, "write " + path);
      ::close(fd);
      return fail(e);
    }
    done += static_cast<std::size_t>(n);
  }
  // The fsync errno is kept before close can change it, and a failed fsync is reported in
  // preference to a failed close.
  const int synced = ::fsync(fd) == 0 ? 0 : errno;
  if (::close(fd) != 0 || synced != 0) return fail(systemError(synced ? synced : errno, "write " + path));
  return {};
}

}  // namespace tarnwick::signature
