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

constexpr std::string_view kPartSuffix = ".part";
constexpr std::string_view kResumeSuffix = ".resume";

// The listed files by key, and the temporary names given out so far. A
// temporary name is the listed file's own name plus ".part" (and ".resume");
// only where a manifest lists such a name too does a longer one get recorded,
// so a client of 100,000 files costs one table, not three.
class Names {
 public:
  explicit Names(std::size_t n) { listed_.reserve(n); }
  // The plan index of the first entry with this key, or nullopt; records it otherwise.
  std::optional<std::size_t> list(std::string key, std::size_t index) {
    if (key.ends_with(kPartSuffix) || key.ends_with(kResumeSuffix)) anyTemporaryLike_ = true;
    auto [it, fresh] = listed_.try_emplace(std::move(key), index);
    if (fresh) return std::nullopt;
    return it->second;
  }
  // The temporary name `base` + `suffix`, repeated until it is free.
  std::string take(const std::string& base, std::string_view suffix, bool baseIsDefault) {
    std::string name = base + std::string(suffix);
    // Nobody else's default can be this one; only a listed name can be.
    if (baseIsDefault && (!anyTemporaryLike_ || !isListed(name))) return name;
    while (taken(name)) name += suffix;
    extra_.insert(fileKey(name));
    return name;
  }
  bool isDefault(const std::string& part, const std::string& local) const { return part.size() == local.size() + 5; }

 private:
  bool isListed(std::string_view name) const { return listed_.contains(fileKey(name)); }
  // Listed, someone's default temporary name, or a longer one given out.
  bool taken(std::string_view name) const {
    if (isListed(name) || extra_.contains(fileKey(name))) return true;
    if (name.ends_with(kPartSuffix) && isListed(name.substr(0, name.size() - kPartSuffix.size()))) return true;
    const std::size_t both = kPartSuffix.size() + kResumeSuffix.size();
    return name.ends_with(".part.resume") && isListed(name.substr(0, name.size() - both));
  }
  std::unordered_map<std::string, std::size_t> listed_;
  std::unordered_set<std::string> extra_;
  bool anyTemporaryLike_ = false;  // a listed name ends like a temporary one
};

}  // namespace

Result<Plan> planPass(const Manifest& manifest, std::string_view installDir) {
  // Every path is checked first, so an unsafe entry anywhere fails the pass
  // with nothing touched.
  for (const FileEntry& e : manifest.Files)
    if (!isSafeRelativePath(e.Path)) return failf("unsafe manifest path: {}", e.Path);

  Plan plan;
  plan.files.reserve(manifest.Files.size());
  Names names(manifest.Files.size());
  constexpr std::size_t kSkipped = static_cast<std::size_t>(-1);
  for (std::size_t i = 0; i < manifest.Files.size(); ++i) {
    const FileEntry& e = manifest.Files[i];
    std::string local = localPath(installDir, e.Path);
    // Entries left alone still own their names: no temporary file takes them.
    const bool skip = skippable(e.Path);
    auto first = names.list(fileKey(local), skip ? kSkipped : plan.files.size());
    if (skip) continue;
    PlannedFile f{i, std::move(local), {}, {}, std::nullopt};
    if (first && *first != kSkipped) {
      const FileEntry& earlier = manifest.Files[plan.files[*first].entry];
      if (earlier.Size != e.Size || !sameDigest(earlier.SHA256, e.SHA256))
        return failf("manifest entries {} and {} name one file with different contents", earlier.Path, e.Path);
      f.sameAs = *first;
    }
    plan.files.push_back(std::move(f));
  }
  for (PlannedFile& f : plan.files) {
    if (f.sameAs) continue;
    f.part = names.take(f.local, kPartSuffix, true);
    f.resume = names.take(f.part, kResumeSuffix, names.isDefault(f.part, f.local));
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
