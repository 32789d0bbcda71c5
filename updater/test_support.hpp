#pragma once

// Shared pieces of the updater's tests: a shell context that records what the
// page would receive, temporary folders and small file helpers.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/gate.hpp"
#include "core/session.hpp"
#include "platform/shell.hpp"
#include "platform/testing/recording_shell.hpp"
#include "platform/signature.hpp"
#include "platform/testing/scratch.hpp"
#include "updater/digest.hpp"
#include "updater/signed.hpp"
#include "updater/updater.hpp"

namespace tarnwick::updater::testing {

using RecordingShell = tarnwick::testing::RecordingShell;

// A session whose events a recording shell keeps, the self-update gate
// already closed, and pass options that capture the diagnostic lines.
struct TestApp {
  RecordingShell shell;
  Session session = Session::of(shell);
  Gate selfUpdateDone;
  std::FILE* diag = std::tmpfile();
  PassOptions pass;
  TestApp() {
    pass.diag = diag;
    selfUpdateDone.close();
  }
  TestApp(const TestApp&) = delete;
  TestApp& operator=(const TestApp&) = delete;
  ~TestApp() {
    if (diag) std::fclose(diag);
  }
  std::string diagText() const {
    std::fflush(diag);
    std::rewind(diag);
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, diag)) > 0;) out.append(buf, n);
    std::fseek(diag, 0, SEEK_END);
    return out;
  }
};

using TempDir = tarnwick::testing::ScratchDir;

// A fresh signing key that the launcher trusts while this lives, its record
// of accepted documents in a folder of its own (the Linux build alone signs).
struct ScopedSigningKey {
  std::string key = *signature::generatePrivateKey();
  TempDir data;
  std::string record = data / "signed-documents.json";
  ScopedSigningKey() { overrideTrust(Trust{{*signature::publicKeyOf(key)}, std::nullopt, record}); }
  ScopedSigningKey(const ScopedSigningKey&) = delete;
  ScopedSigningKey& operator=(const ScopedSigningKey&) = delete;
  ~ScopedSigningKey() { overrideTrust(std::nullopt); }
  // The signature file of `text` signed as a document of `kind`.
  std::string signatureFile(const SignedDocument& kind, const std::string& text) const {
    return signature::signatureFileText(*signature::sign(key, signedBytes(kind, text)));
  }
};

inline void writeFile(const std::string& p, std::string_view content) {
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
}

using tarnwick::testing::readFile;

inline bool exists(const std::string& p) { return std::filesystem::exists(std::filesystem::symlink_status(p)); }

inline std::string sha256Hex(std::string_view data) {
  Sha256 sha;
  sha.update(data);
  return sha.finishHex();
}

// Deterministic bytes of a given length (not compressible to nothing).
inline std::string pattern(std::size_t n, unsigned seed = 1) {
  std::string out(n, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (auto& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return out;
}

}  // namespace tarnwick::updater::testing
