#pragma once

// The decisions of an update pass, as pure functions: which entries it
// looks at and where they live on disk (the plan), then which of them it
// downloads (the selection), and whether they fit on the disk. The pass
// itself only fetches, examines and writes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/error.hpp"
#include "updater/updater.hpp"

namespace tarnwick::updater {

// One manifest entry that the pass compares with the disk.
struct PlannedFile {
  std::size_t entry = 0;  // index into the manifest's files
  std::string local;      // the file in the install folder
  // The temporary file of its download and the resume note beside it. Both
  // differ from every listed file and from each other, so no download ever
  // writes over another entry's file (a manifest may list "b" and "b.part").
  // Empty: the usual names, local + ".part" and that + ".resume".
  std::string part;
  std::string resume;
  std::string partPath() const { return part.empty() ? local + ".part" : part; }
  std::string resumePath() const { return resume.empty() ? partPath() + ".resume" : resume; }
  // An earlier entry naming the same local file with the same size and
  // digest: this one is that one's, never compared or fetched on its own.
  std::optional<std::size_t> sameAs;  // index into Plan::files
};

struct Plan {
  std::vector<PlannedFile> files;  // manifest order; skippable entries left out
};

// Two local paths name one file when their keys are equal. Windows folds
// letter case in file names (ASCII here, which covers what manifests hold).
std::string fileKey(std::string_view localPath);

// The largest file an entry may list: 2^53 bytes (8 PiB), beyond any disk a
// player owns and the largest count a double (the progress fraction) holds
// exactly. An entry above it is refused before anything is touched.
inline constexpr std::int64_t kMaxEntrySize = std::int64_t{1} << 53;

// The code (Error::code) of a manifest that no pass could ever complete: the
// retry driver gives up at once instead of fetching it again and again.
std::error_code manifestRefused();

// Fails, with the code manifestRefused() and nothing touched:
// - with "unsafe manifest path: %s" for the first unsafe entry;
// - when two entries name one local file with different contents (no pass
//   could ever leave both in place);
// - when an entry's file is another entry's folder ("a" and "a/b"; on Windows
//   letter case folded);
// - when an entry is larger than kMaxEntrySize.
// A temporary name that is a listed folder ("x" and "x.part/y") is given
// another name, as one that is a listed file is.
Result<Plan> planPass(const Manifest& manifest, std::string_view installDir);

// What the disk said about each planned file (aligned with Plan::files;
// ignored for files with `sameAs`).
struct Selection {
  std::vector<std::size_t> downloads;  // indexes into Plan::files, manifest order
  std::int64_t total = 0;              // manifest sizes of the downloads, capped at the int64 maximum
};
Selection selectDownloads(const Manifest& manifest, const Plan& plan, const std::vector<Probe>& probes);

// Room kept free beyond the bytes to fetch: the file system's own blocks for
// thousands of new files and folders, and the old copies that the transfers
// in flight still hold until their replace.
inline constexpr std::int64_t kDiskMargin = 64ll << 20;
// a + b for byte counts that are never negative, held at the int64 maximum
// instead of overflowing: a sum that large fits no disk either way.
constexpr std::int64_t addBytes(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? INT64_MAX : sum;
}

// Fails with "not enough disk space: %s needed, %s free" when `toFetch` plus
// the margin does not fit in `freeBytes`.
Status checkDiskSpace(std::int64_t toFetch, std::int64_t freeBytes);
// Bytes as a player reads them, in the unit that suits `scale`: "2.1 GB",
// "0.8 GB", "850.0 MB", "12.0 kB" (powers of 1000).
std::string describeBytes(std::int64_t bytes, std::int64_t scale);

}  // namespace tarnwick::updater
