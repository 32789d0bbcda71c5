#include "updater/plan.hpp"

#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "updater/digest.hpp"

namespace tarnwick::updater {

namespace {

// Two paths name one file when their keys are equal. Windows folds letter
// case in file names (ASCII here, which covers what manifests hold).
std::string fileKey(std::string_view localPath) {
  std::string k(localPath);
#ifdef _WIN32
  for (char& c : k)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
#endif
  return k;
}

// `base` + `suffix`, with `suffix` repeated until the name is free; the name is then taken.
std::string takeFreeName(const std::string& base, std::string_view suffix, std::unordered_set<std::string>& used) {
  std::string name = base + std::string(suffix);
  while (used.contains(fileKey(name))) name += suffix;
  used.insert(fileKey(name));
  return name;
}

}  // namespace

Result<Plan> planPass(const Manifest& manifest, std::string_view installDir) {
  // Every path is checked first, so an unsafe entry anywhere fails the pass
  // with nothing touched.
  for (const FileEntry& e : manifest.Files)
    if (!isSafeRelativePath(e.Path)) return failf("unsafe manifest path: {}", e.Path);

  Plan plan;
  std::unordered_set<std::string> used;  // keys of every listed file, then of every temporary name
  std::unordered_map<std::string, std::size_t> byKey;
  for (std::size_t i = 0; i < manifest.Files.size(); ++i) {
    const FileEntry& e = manifest.Files[i];
    std::string local = localPath(installDir, e.Path);
    used.insert(fileKey(local));
    if (skippable(e.Path)) continue;
    PlannedFile f{i, std::move(local), {}, {}, std::nullopt};
    auto [it, fresh] = byKey.try_emplace(fileKey(f.local), plan.files.size());
    if (!fresh) {
      const FileEntry& first = manifest.Files[plan.files[it->second].entry];
      if (first.Size != e.Size || !sameDigest(first.SHA256, e.SHA256))
        return failf("manifest entries {} and {} name one file with different contents", first.Path, e.Path);
      f.sameAs = it->second;
    }
    plan.files.push_back(std::move(f));
  }
  for (PlannedFile& f : plan.files) {
    if (f.sameAs) continue;
    f.part = takeFreeName(f.local, ".part", used);
    f.resume = takeFreeName(f.part, ".resume", used);
  }
  return plan;
}

Selection selectDownloads(const Manifest& manifest, const Plan& plan, const std::vector<Probe>& probes) {
  Selection s;
  for (std::size_t k = 0; k < plan.files.size(); ++k) {
    if (plan.files[k].sameAs) continue;
    const FileEntry& e = manifest.Files[plan.files[k].entry];
    if (differs(e, probes[k])) {
      s.downloads.push_back(k);
      s.total += e.Size;
    }
  }
  return s;
}

std::string describeBytes(std::int64_t bytes, std::int64_t scale) {
  const double b = static_cast<double>(bytes);
  if (scale >= 1'000'000'000) return fmt::format("{:.1f} GB", b / 1e9);
  if (scale >= 1'000'000) return fmt::format("{:.1f} MB", b / 1e6);
  return fmt::format("{:.1f} kB", b / 1e3);
}

Status checkDiskSpace(std::int64_t toFetch, std::int64_t freeBytes) {
  const std::int64_t needed = std::max<std::int64_t>(toFetch, 0) + kDiskMargin;
  if (needed <= freeBytes) return {};
  // Both in the unit of the larger, so they compare at a glance.
  const std::int64_t scale = std::max(needed, freeBytes);
  return failf("not enough disk space: {} needed, {} free", describeBytes(needed, scale),
               describeBytes(freeBytes, scale));
}

}  // namespace tarnwick::updater
