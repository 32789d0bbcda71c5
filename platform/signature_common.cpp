/*
 * Handles the wire forms that are the same on every OS: strict base64, PEM public keys and
 * signature file text. A PEM key is read by taking each BEGIN/END PUBLIC KEY block, dropping white
 * space, decoding it and checking the DER against a fixed P-256 prefix before copying out the
 * 64-byte point; publicKeyPem takes these steps in reverse. A signature file is trimmed, decoded
 * and must give exactly 64 bytes.
 */
#include <algorithm>

#include "platform/signature.hpp"

namespace tarnwick::signature {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The DER of a P-256 SubjectPublicKeyInfo up to the point: SEQUENCE {
// SEQUENCE { OID id-ecPublicKey, OID prime256v1 }, BIT STRING (0 unused bits)
// 0x04 (uncompressed) }. Every P-256 key with an uncompressed point has
// exactly this prefix and 64 bytes after it, so no general DER reader is needed.
constexpr std::uint8_t kSpkiPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,
                                        0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00,
                                        0x04};

constexpr std::string_view kBegin = "-----BEGIN PUBLIC KEY-----";
constexpr std::string_view kEnd = "-----END PUBLIC KEY-----";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Returns -1 for any character outside the alphabet, '=' included, so padding passes only where
// base64Decode has counted it first.
int digitValue(char c) {
  auto at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // This is the exact length: each group of up to three bytes gives four characters, so 64 bytes
  // give 22 groups, 88 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    if (n > 1) v |= std::uint32_t{bytes[i + 1]} << 8;
    if (n > 2) v |= bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
    out += n > 2 ? kAlphabet[v & 63] : '=';
  }
  return out;
}

Result<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return fail("base64: length is not a multiple of 4");
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Padding is counted only in the last group, and a '=' at index 2 counts only when index 3 is
    // one too; any other '=' reaches digitValue and fails. For example, "QQ==" has pad 2, both '='
    // are read as 0, and only the byte 65 comes out.
    const int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      int d = k >= 4 - pad ? 0 : digitValue(text[i + k]);
      if (d < 0) return fail("base64: invalid character");
      v = v << 6 | static_cast<std::uint32_t>(d);
    }
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

Result<std::vector<PublicKey>> readPublicKeysPem(std::string_view pem) {
  std::vector<PublicKey> keys;
  // Searching resumes after each END marker, so text between blocks is ignored, but every block
  // found must parse or the whole read fails.
  for (std::size_t at = pem.find(kBegin); at != std::string_view::npos; at = pem.find(kBegin, at)) {
    at += kBegin.size();
    const std::size_t end = pem.find(kEnd, at);
    if (end == std::string_view::npos) return fail("public key: unterminated PEM block");
    std::string body;
    for (char c : pem.substr(at, end - at))
      if (!isSpace(c)) body += c;
    auto der = base64Decode(body);
    if (!der) return fail("public key: " + der.error().text);
    // The DER must be exactly the 27 prefix bytes followed by the 64-byte point, 91 bytes in all;
    // anything longer, shorter or with another prefix is refused.
    if (der->size() != sizeof kSpkiPrefix + kPublicKeySize || !std::equal(std::begin(kSpkiPrefix), std::end(kSpkiPrefix), der->begin()))
      return fail("public key: not a P-256 key with an uncompressed point");
    PublicKey k;
    std::copy(der->begin() + sizeof kSpkiPrefix, der->end(), k.begin());
    keys.push_back(k);
    at = end + kEnd.size();
  }
  if (keys.empty()) return fail("public key: no \"BEGIN PUBLIC KEY\" block");
  return keys;
}

std::string publicKeyPem(const PublicKey& key) {
  std::vector<std::uint8_t> der(std::begin(kSpkiPrefix), std::end(kSpkiPrefix));
  der.insert(der.end(), key.begin(), key.end());
  const std::string b64 = base64Encode(der);
  std::string out = std::string(kBegin) + "\n";
  // The 91 DER bytes give 124 base64 characters, wrapped as a line of 64 and a line of 60.
  for (std::size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
  return out + std::string(kEnd) + "\n";
}

std::string signatureFileText(const Signature& sig) { return base64Encode(sig) + "\n"; }

Result<Signature> readSignatureFile(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  auto raw = base64Decode(text);
  if (!raw) return fail(raw.error());
  // Empty or all-space text decodes to zero bytes and fails here.
  if (raw->size() != kSignatureSize) return failf("signature of {} bytes, not {}", raw->size(), kSignatureSize);
  Signature sig;
  std::copy(raw->begin(), raw->end(), sig.begin());
  return sig;
}

}  // namespace tarnwick::signature
