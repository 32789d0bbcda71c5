#include "platform/signature.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/testing/scratch.hpp"

namespace tarnwick::signature {
namespace {

// Made once with the openssl command line (ecparam -genkey, dgst -sha256
// -sign): a signature from another implementation, its DER taken apart into
// r and s by hand. s has its top bit set, so its DER integer carries a
// leading zero byte that r || s must not.
constexpr std::string_view kCliKey =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE8G5K3nvhyJznCWgesQE1an9aXYaW\n"
    "m8i93fQH400R/H6McyK9stcRSN5BXcOBCyWKRydDqoEhuongzjycFLWCmQ==\n"
    "-----END PUBLIC KEY-----\n";
constexpr std::string_view kCliMessage = "signed by the openssl command line\n";
constexpr std::string_view kCliR = "55FFC8A74F2B6468DF76A2F27D7806E50D9A27233D0B2DC2F39FC30728EDCE97";
constexpr std::string_view kCliS = "DDCCC572F5456C4EB2CC3514EFA0EC2D28A0175E82FA33C5488C17F0CD4A1D0C";

Signature fromHex(std::string_view r, std::string_view s) {
  const std::string hex = std::string(r) + std::string(s);
  Signature out;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return out;
}

PublicKey key(std::string_view pem) {
  auto k = readPublicKeysPem(pem);
  EXPECT_TRUE(k) << (k ? "" : k.error().text);
  return k ? k->front() : PublicKey{};
}

TEST(Signature, VerifiesASignatureMadeByTheOpensslCommandLine) {
  const Signature sig = fromHex(kCliR, kCliS);
  EXPECT_TRUE(verify(key(kCliKey), kCliMessage, sig));
  EXPECT_FALSE(verify(key(kCliKey), "signed by the openssl command line", sig));
}

TEST(Signature, SignThenVerifyAndEveryChangeFails) {
#ifdef _WIN32
  GTEST_SKIP() << "keys are made and documents signed on Linux (tarnwick-publish); the Windows build only verifies";
#endif
  auto priv = generatePrivateKey();
  ASSERT_TRUE(priv) << priv.error().text;
  EXPECT_NE(priv->find("BEGIN PRIVATE KEY"), std::string::npos);
  auto pub = publicKeyOf(*priv);
  ASSERT_TRUE(pub) << pub.error().text;
  const std::string doc = R"({"files":[{"path":"Tarnwick.exe","size":3}]})";
  auto sig = sign(*priv, doc);
  ASSERT_TRUE(sig) << sig.error().text;
  EXPECT_TRUE(verify(*pub, doc, *sig));

  std::string changed = doc;
  changed[30] ^= 1;
  EXPECT_FALSE(verify(*pub, changed, *sig)) << "one bit of the document";
  EXPECT_FALSE(verify(*pub, doc + " ", *sig)) << "a byte appended";
  for (std::size_t at : {0u, 31u, 32u, 63u}) {
    Signature bad = *sig;
    bad[at] ^= 0x80;
    EXPECT_FALSE(verify(*pub, doc, bad)) << "signature byte " << at;
  }
  EXPECT_FALSE(verify(*pub, doc, Signature{})) << "all zero";

  auto other = generatePrivateKey();
  ASSERT_TRUE(other);
  EXPECT_FALSE(verify(*publicKeyOf(*other), doc, *sig)) << "another key";
  // A point that is not on the curve is refused, not trusted.
  PublicKey offCurve = *pub;
  offCurve[63] ^= 1;
  EXPECT_FALSE(verify(offCurve, doc, *sig));
}

TEST(Signature, PublicKeyPemRoundTripsAndHoldsSeveralKeys) {
#ifdef _WIN32
  GTEST_SKIP() << "keys are made and documents signed on Linux (tarnwick-publish); the Windows build only verifies";
#endif
  const PublicKey k = key(kCliKey);
  EXPECT_EQ(publicKeyPem(k), kCliKey);
  auto pub = publicKeyOf(*generatePrivateKey());
  ASSERT_TRUE(pub);
  auto both = readPublicKeysPem("old key:\n" + std::string(kCliKey) + "\nnew key:\n" + publicKeyPem(*pub));
  ASSERT_TRUE(both) << both.error().text;
  ASSERT_EQ(both->size(), 2u);
  EXPECT_EQ((*both)[0], k);
  EXPECT_EQ((*both)[1], *pub);
}

TEST(Signature, KeysThatAreNotP256AreRefused) {
  struct Case {
    const char* what;
    std::string pem;
  } cases[] = {
      {"P-384", "-----BEGIN PUBLIC KEY-----\n"
                "MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAEQtDPjzQcz/JDsxjBTByLxEbWD7dt1Ewr\n"
                "hU5+/XvrGfn0Y8t6J92WxPe8b3AawFZyMSLry7SJlTvpaBrYkCSXv3WV4CzgozDT\n"
                "qRlPRllNkUtyBmOhBO0Yx3AfvZIF0Wg6\n"
                "-----END PUBLIC KEY-----\n"},
      {"RSA", "-----BEGIN PUBLIC KEY-----\n"
              "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDPjEK6fiO+3FBIPYOFAY5xhocF\n"
              "q0rD1PkWjDb7nU1jnyUKpHe9Sibb+tslCtzYvEBtXKu+RnuVVYO15iIonm8oZIzs\n"
              "Ystg64iuW33MFuwzlSI+635Nc1sUJtX82tOaFp9odwOiqEx8Z10605hV2N7qNGDr\n"
              "nfHZ/3/okkMU2uCdiwIDAQAB\n"
              "-----END PUBLIC KEY-----\n"},
      {"P-256, compressed point", "-----BEGIN PUBLIC KEY-----\n"
                                  "MDkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDIgAD8G5K3nvhyJznCWgesQE1an9aXYaW\n"
                                  "m8i93fQH400R/H4=\n"
                                  "-----END PUBLIC KEY-----\n"},
      {"no block", "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE"},
      {"empty", ""},
      {"not base64", "-----BEGIN PUBLIC KEY-----\n!!!!\n-----END PUBLIC KEY-----\n"},
      {"unterminated", std::string(kCliKey.substr(0, 60))},
      {"a good key, then a bad one", std::string(kCliKey) + "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"},
  };
  for (const auto& c : cases) EXPECT_FALSE(readPublicKeysPem(c.pem)) << c.what;
  EXPECT_FALSE(publicKeyOf("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"));
}

TEST(Signature, Base64) {
  struct Case {
    std::string_view plain, encoded;
  } cases[] = {{"", ""},          {"f", "Zg=="},        {"fo", "Zm8="},         {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="}};
  for (const auto& c : cases) {
    std::vector<std::uint8_t> bytes(c.plain.begin(), c.plain.end());
    EXPECT_EQ(base64Encode(bytes), c.encoded);
    auto back = base64Decode(c.encoded);
    ASSERT_TRUE(back) << c.encoded;
    EXPECT_EQ(*back, bytes) << c.encoded;
  }
  for (std::string_view bad : {"Zg=", "Z===", "Zg=a", "Zm9v!A==", "=Zm9", "Zg==Zg==", "Zm9 v"})
    EXPECT_FALSE(base64Decode(bad)) << bad;
}

TEST(Signature, SignatureFileTextIsBase64OfRAndS) {
  const Signature sig = fromHex(kCliR, kCliS);
  const std::string text = signatureFileText(sig);
  EXPECT_EQ(text.size(), 89u);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(readSignatureFile(text), sig);
  EXPECT_EQ(readSignatureFile("\r\n  " + text.substr(0, 88) + " \r\n"), sig);
  EXPECT_FALSE(readSignatureFile(text.substr(0, 84) + "\n")) << "63 bytes";
  EXPECT_FALSE(readSignatureFile(base64Encode(std::vector<std::uint8_t>(65, 1)))) << "65 bytes";
  EXPECT_FALSE(readSignatureFile(""));
}

TEST(Signature, APrivateKeyFileIsTheOwnersAloneAndNeverReplaced) {
#ifdef _WIN32
  GTEST_SKIP() << "keys are made and documents signed on Linux (tarnwick-publish); the Windows build only verifies";
#endif
  tarnwick::testing::ScratchDir dir;
  const std::string p = dir / "private.pem";
  ASSERT_TRUE(writePrivateKeyFile(p, "secret\n"));
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(writePrivateKeyFile(p, "another\n"));
  std::ifstream in(p);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "secret");
}

}  // namespace
}  // namespace tarnwick::signature
