#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

// Detached signatures of the documents the game's server publishes: ECDSA on
// the curve P-256 with SHA-256, the one modern signature that both OpenSSL and
// Windows' CNG verify without another library (CNG has no Ed25519).
//
// Wire forms, the same on every OS:
// - a public key is the uncompressed curve point X || Y (32 + 32 bytes,
//   big-endian), read from the standard "BEGIN PUBLIC KEY" PEM
//   (SubjectPublicKeyInfo, what `openssl ec -pubout` writes);
// - a signature is r || s (32 + 32 bytes, big-endian), which is what CNG's
//   BCryptSignHash writes and BCryptVerifySignature reads. OpenSSL's own form
//   is DER; its backend converts.
// The signature file beside a document is that signature in base64 (88
// characters), white space around it allowed: see signatureFileText().
//
// Windows backend (signature_cng.cpp): verify() imports the key with
// BCryptImportKeyPair(BCRYPT_ECDSA_P256_ALG_HANDLE or an opened
// BCRYPT_ECDSA_P256_ALGORITHM provider, BCRYPT_ECCPUBLIC_BLOB) from a
// BCRYPT_ECCKEY_BLOB {BCRYPT_ECDSA_PUBLIC_P256_MAGIC, cbKey = 32} followed by
// X and Y exactly as PublicKey holds them, hashes the data with SHA-256
// (BCryptHash, or the streamed hash the digests use) and calls
// BCryptVerifySignature(key, nullptr, hash, 32, sig.data(), 64, 0): the 64
// bytes go in unchanged, no DER. STATUS_SUCCESS is true, anything else false.
// The operator side (generatePrivateKey, publicKeyOf, sign,
// writePrivateKeyFile) serves the publishing tool only; a Windows build may
// return an error from them ("signing keys are made on Linux").
namespace tarnwick::signature {

inline constexpr std::size_t kPublicKeySize = 64;
inline constexpr std::size_t kSignatureSize = 64;
using PublicKey = std::array<std::uint8_t, kPublicKeySize>;
using Signature = std::array<std::uint8_t, kSignatureSize>;

// ---- portable (signature_common.cpp) ----

// Every "BEGIN PUBLIC KEY" block of the PEM text, in order. Fails when a block
// is not a P-256 key with an uncompressed point, or when there is none.
Result<std::vector<PublicKey>> readPublicKeysPem(std::string_view pem);
// The key as a "BEGIN PUBLIC KEY" PEM block, ending in a line break.
std::string publicKeyPem(const PublicKey& key);

// The text of a signature file: base64 of r || s and a line break.
std::string signatureFileText(const Signature& sig);
// The signature in a signature file's text; white space around it is allowed.
Result<Signature> readSignatureFile(std::string_view text);

std::string base64Encode(std::span<const std::uint8_t> bytes);
// Standard alphabet with padding; anything else fails.
Result<std::vector<std::uint8_t>> base64Decode(std::string_view text);

// ---- per OS ----

// True when `sig` is a valid signature of `data` under `key`. Every failure,
// a key that is not on the curve included, is false.
bool verify(const PublicKey& key, std::string_view data, const Signature& sig);

// Operator side.
// A new P-256 private key as an unencrypted PKCS#8 PEM ("BEGIN PRIVATE KEY").
Result<std::string> generatePrivateKey();
// The public half of a private key PEM; fails unless it is a P-256 key.
Result<PublicKey> publicKeyOf(std::string_view privateKeyPem);
Result<Signature> sign(std::string_view privateKeyPem, std::string_view data);
// Creates `path`, which must not exist yet, readable and writable by its
// owner only, and writes `text` to it.
Status writePrivateKeyFile(const std::string& path, std::string_view text);

}  // namespace tarnwick::signature
