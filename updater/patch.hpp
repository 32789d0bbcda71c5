#pragma once

// A changed file built from the chunks of its old copy and ranged requests
// for the rest. The index of the new file (updater/chunks.hpp) lists its
// chunks; the old copy at the target is cut the same way; every chunk found
// there is copied, every other one is fetched with a Range request on the
// file's own address, neighbours joined into one range. Each chunk is checked
// against its hash before it is written, the whole file against its SHA-256
// before the one-step replace, exactly as a whole download. Whatever goes
// wrong on the way (an index missing or not the one the manifest vouches for,
// a server that ignores ranges, a chunk that fails its hash, an old copy that
// changes while it is read, a ranged request the connection fails) fetches
// the file whole instead, with the usual resume rules; the old file stays in
// place until the new one is verified.
//
// The temporary file of a patch is always a run of verified chunks from the
// start of the new file: a patch cut off half-way keeps it, and the next one
// takes it up where it ended.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/error.hpp"
#include "updater/chunks.hpp"
#include "updater/download.hpp"
#include "updater/updater.hpp"

namespace tarnwick::updater {

// The address of the index of the file with digest `fileSha` below the
// server's base address; empty when the digest is not 64 hexadecimal digits
// (then there is no index to ask for).
std::string chunkIndexURL(std::string_view serverBase, std::string_view fileSha);

// A file's digest and, from `indexFrom` bytes up, its chunk index, in one read.
struct DigestAndIndex {
  FileDigest digest;
  std::optional<chunks::Index> index;
};
Result<DigestAndIndex> digestAndIndexFile(const std::string& path, std::int64_t indexFrom = chunks::kIndexMinFile);

// Where each chunk of `index` that the file at `path` holds begins in it
// (the first place when it is there twice). A file of more than `piece`
// bytes is cut in pieces on several threads at once.
using ChunkPlaces = std::unordered_map<chunks::Hash, std::int64_t, chunks::HashOf>;
inline constexpr std::int64_t kCutPiece = 32 << 20;
ChunkPlaces findChunks(const std::string& path, const chunks::Index& index, std::int64_t piece = kCutPiece);

// One run of the new file after the kept prefix: copied from the old copy
// (at `source`) or fetched; `chunks` consecutive chunks from `firstChunk`.
struct PatchStep {
  bool fetch = false;
  std::int64_t offset = 0;  // in the new file
  std::int64_t length = 0;
  std::int64_t source = 0;  // in the old copy, for a copy
  std::size_t firstChunk = 0;
  std::size_t chunks = 0;
};

struct PatchPlan {
  chunks::Index index;
  std::string source;          // the old copy
  std::int64_t kept = 0;       // bytes of the temporary file that are already right
  std::size_t keptChunks = 0;  // the chunks they hold
  std::vector<PatchStep> steps;
  std::int64_t fetchBytes = 0;   // what the patch fetches
  std::int64_t reusedBytes = 0;  // what it copies from the old copy
  std::size_t ranges = 0;        // requests it sends
};

// Fetches the file's index (at most ref.Size bytes, refused unless its
// SHA-256 is ref.SHA256), checks what the temporary file already holds, cuts
// the old copy and plans the steps. Fails (and the file is fetched whole)
// with the reason when there is no index to trust or nothing to reuse.
Result<PatchPlan> planPatch(const Requester& request, const DownloadJob& job, const std::string& indexURL,
                            const ChunkIndexRef& ref);

// Builds the file from the plan; falls back to runDownload (after calling
// `onWhole` with the reason and the bytes the patch had fetched) wherever a
// whole download could still succeed, once. After a ranged request the
// connection failed, the temporary file's verified chunks stay until the
// whole download's answer arrives (a cancelled or unreachable one keeps them). Progress counts fetched bytes only,
// against plan.fetchBytes; after a fallback against what the patch fetched
// plus the whole file.
using WholeFn = std::function<void(const std::string& why, std::int64_t fetched)>;
Result<Downloaded> runPatch(const Requester& request, const DownloadJob& job, const PatchPlan& plan,
                            const ProgressFn& progress, const WholeFn& onWhole, const SleepFn& sleep = realSleep);

}  // namespace tarnwick::updater
