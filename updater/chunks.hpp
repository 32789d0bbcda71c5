#pragma once

// Content-defined chunks of a file and the compact index that lists them, so
// that a patch fetches only the chunks a player's old copy does not have.
// Pure: bytes in, cut points, hashes and index bytes out; the callers read
// and write the files.
//
// Cuts: a gear hash (h = (h << 1) + gear[byte]) over the bytes after the
// chunk's first `min`, cut where the hash's top bits are all zero, FastCDC's
// normalised way: more bits must be zero before `avg` than after it, so chunk
// lengths gather around `avg`. An insertion moves only the cuts next to it;
// after at most one chunk the cuts fall where they fell before.
//
// The gear table is generated in code (splitmix64 from a fixed seed, see
// chunks.cpp): changing it, the masks or the hash changes every cut, and needs
// a new index version.
//
// The index (all integers little-endian):
//   magic "TWKCHUNK" (8 bytes), version u32 (1),
//   min u32, avg u32, max u32, file size u64, chunk count u32,
//   then per chunk: length u32, the first 16 bytes of its SHA-256.
// 36 bytes of head and 20 per chunk: 0.03 % of a file at a 64 KiB average.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace tarnwick::updater::chunks {

struct Params {
  std::uint32_t min = 0;
  std::uint32_t avg = 0;  // a power of two
  std::uint32_t max = 0;
  bool operator==(const Params&) const = default;
};
// 16/64/256 KiB: see docs/benchmarks.md ("Chunk indexes") for the measurement.
inline constexpr Params kDefaultParams{16u << 10, 64u << 10, 256u << 10};

// Files below this get no index: the index, its request and the ranged
// requests cost more than fetching a few MB whole.
inline constexpr std::int64_t kIndexMinFile = 4ll << 20;

inline constexpr std::string_view kMagic = "TWKCHUNK";
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::size_t kHeadBytes = 36;
inline constexpr std::size_t kEntryBytes = 20;
// Bounds any index a reader accepts, whatever the manifest says: 16 M chunks
// (a 1 TB file at 64 KiB), and chunks of at most 1 MiB (what a patch holds
// of one chunk at a time).
inline constexpr std::uint32_t kMaxChunks = 1u << 24;
inline constexpr std::uint32_t kMaxChunkLength = 1u << 20;

// A chunk's strong hash: SHA-256 truncated to 128 bits.
using Hash = std::array<std::uint8_t, 16>;
struct HashOf {
  std::size_t operator()(const Hash& h) const noexcept {
    std::size_t v = 0;
    for (std::size_t i = 0; i < sizeof v; ++i) v = (v << 8) | h[i];
    return v;
  }
};

struct Chunk {
  std::uint32_t length = 0;
  Hash hash{};
  bool operator==(const Chunk&) const = default;
};

struct Index {
  Params params;
  std::uint64_t fileSize = 0;
  std::vector<Chunk> chunks;
};

// True for parameters a reader accepts: 64 <= min <= avg <= max <= kMaxChunkLength,
// avg a power of two from 256 up.
bool validParams(const Params& p);

// The length of the chunk that starts at data[0]: the first cut in
// data[0 .. min(size, max)). When no cut is found it is min(size, max), so the
// caller passes at least `max` bytes unless `data` ends the file.
std::size_t cutLength(std::span<const std::uint8_t> data, const Params& p);

// The truncated SHA-256 of `data`.
Hash hashOf(std::span<const std::uint8_t> data);

// The gear table's first entries, for a test that pins the table.
std::uint64_t gearAt(std::size_t i);

// Reads the next bytes of a stream into `buf`; 0 at its end.
using ReadFn = std::function<Result<std::size_t>(std::span<char> buf)>;
// Called with each chunk in order: its offset, its bytes.
using ChunkFn = std::function<Status(std::uint64_t offset, std::span<const std::uint8_t> bytes)>;

// Cuts a whole stream into chunks, handing each to `each` with its bytes. Holds
// at most 2 * max bytes, whatever the stream's length.
Status forEachChunk(const ReadFn& read, const Params& p, const ChunkFn& each);

// The index of a stream: its chunks, their hashes, its length.
Result<Index> indexStream(const ReadFn& read, const Params& p = kDefaultParams);

std::string encode(const Index& index);

// The largest index a launcher fetches for a file of `fileSize` bytes: 0.1 %
// of it and 4 KiB, and never more than 16 MiB (a 50 GB file at the default
// parameters, which take 0.03 %): what a pass holds of an index stays
// bounded whatever size a manifest claims.
inline constexpr std::uint64_t kMaxIndexBytes = 16u << 20;
inline std::uint64_t indexBudget(std::uint64_t fileSize) {
  const std::uint64_t budget = 4096 + fileSize / 1000;
  return budget < kMaxIndexBytes ? budget : kMaxIndexBytes;
}

// Reads an index and checks every field: magic, version, parameters, that
// the file size is `fileSize`, the count within bounds and the length exact,
// every chunk within min..max (the last may be shorter) and the lengths
// summing to the file size.
Result<Index> decode(std::string_view bytes, std::uint64_t fileSize);

}  // namespace tarnwick::updater::chunks
