// Fuzz target: the chunk index reader. An index comes from the server; the
// manifest vouches for its digest, but a publisher's bug or a hostile
// publisher can still hand any bytes to decode().
//
// Input: 8 bytes of the file size (little-endian), then the index.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/chunks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  std::uint64_t fileSize = 0;
  for (int i = 7; i >= 0; --i) fileSize = fileSize << 8 | data[i];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 8), size - 8);
  auto index = tarnwick::updater::chunks::decode(bytes, fileSize);
  if (!index) return 0;
  // What is accepted holds together: its chunks cover the file exactly, and
  // it is the one encoding of itself.
  std::uint64_t total = 0;
  for (const auto& c : index->chunks) total += c.length;
  if (total != fileSize || index->fileSize != fileSize) std::abort();
  if (tarnwick::updater::chunks::encode(*index) != bytes) std::abort();
  return 0;
}
