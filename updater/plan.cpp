#include "updater/plan.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "platform/path.hpp"
#include "updater/digest.hpp"

namespace tarnwick::updater {

std::string fileKey(std::string_view localPath) {
  std::string k(localPath);
#ifdef _WIN32
  for (char& c : k)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
#endif
  return k;
}

namespace {

constexpr std::string_view kPartSuffix = ".part";
constexpr std::string_view kResumeSuffix = ".resume";

// The listed files by key, and the temporary names given out so far. A
// temporary name is the listed file's own name plus ".part" (and ".resume");
// only where a manifest lists such a name too does a longer one get recorded,
// so a client of 100,000 files costs one table, not three.
class Names {
 public:
  explicit Names(std::size_t n) { listed_.reserve(n); }
  void list(std::string key) { listed_.insert(std::move(key)); }
  // The temporary name `base` + `suffix`, repeated until it is free.
  std::string take(const std::string& base, std::string_view suffix, bool baseIsDefault) {
    std::string name = base + std::string(suffix);
    // Nobody else's default can be this one; only a listed name can be.
    if (baseIsDefault && !isListed(name)) return name;
    while (taken(name)) name += suffix;
    extra_.insert(fileKey(name));
    return name;
  }
  // A listed folder is taken like a listed file.
  void listFolder(std::string key) { folders_.insert(std::move(key)); }
  bool isDefault(const std::string& part, const std::string& local) const { return part.size() == local.size() + 5; }

 private:
  // A listed file or folder.
  bool isListed(std::string_view name) const {
    const std::string key = fileKey(name);
    return listed_.contains(key) || folders_.contains(key);
  }
  bool isListedFile(std::string_view name) const { return listed_.contains(fileKey(name)); }
  // Listed, a listed file's default temporary name, or a longer one given out.
  bool taken(std::string_view name) const {
    if (isListed(name) || extra_.contains(fileKey(name))) return true;
    if (name.ends_with(kPartSuffix) && isListedFile(name.substr(0, name.size() - kPartSuffix.size()))) return true;
    const std::size_t both = kPartSuffix.size() + kResumeSuffix.size();
    return name.ends_with(".part.resume") && isListedFile(name.substr(0, name.size() - both));
  }
  std::unordered_set<std::string> listed_;
  std::unordered_set<std::string> folders_;
  std::unordered_set<std::string> extra_;
};

}  // namespace

namespace {

// Letter case ignored: on Windows "B.PART" clashes with the temporary file of "b".
bool endsLikeTemporary(std::string_view local) {
  auto endsWith = [&](std::string_view suffix) {
    if (local.size() < suffix.size()) return false;
    std::string_view tail = local.substr(local.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i)
      if ((tail[i] | 0x20) != suffix[i]) return false;
    return true;
  };
  return endsWith(kPartSuffix) || endsWith(kResumeSuffix);
}

// The folders that hold the listed files, by key, each with the manifest
// entry that first needed it. Looked up by view: on Linux, where a key is
// the path itself, a file that adds no new folder costs no string.
class Folders {
 public:
  // Adds the folders above `local` (the install folder's own among them: no
  // listed file can be one of those). True when one of them ends like a temporary name.
  bool add(std::string_view local, std::size_t entry) {
    bool temporaryLike = false;
    for (std::size_t end = local.rfind(path::kSeparator); end != std::string_view::npos && end > 0;
         end = local.rfind(path::kSeparator, end - 1)) {
      KeyView key(local.substr(0, end));
      // Its own folders are there already.
      if (owner_.contains(key.view)) break;
      temporaryLike = temporaryLike || endsLikeTemporary(key.view);
      owner_.emplace(std::string(key.view), entry);
    }
    return temporaryLike;
  }
  // The entry whose file lies in the folder `local`, when it is one.
  std::optional<std::size_t> ownerOf(std::string_view local) const {
    KeyView key(local);
    auto it = owner_.find(key.view);
    if (it == owner_.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    out.reserve(owner_.size());
    for (const auto& [key, entry] : owner_) out.push_back(key);
    return out;
  }

 private:
  // The key of a path, built only where it differs from the path.
  struct KeyView {
    explicit KeyView(std::string_view p) {
#ifdef _WIN32
      folded = fileKey(p);
      view = folded;
#else
      view = p;
#endif
    }
    std::string folded;
    std::string_view view;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> owner_;
};

// The hash of a file key without building the key.
std::size_t keyHash(std::string_view localPath) {
#ifdef _WIN32
  return std::hash<std::string>{}(fileKey(localPath));
#else
  return std::hash<std::string_view>{}(localPath);
#endif
}

}  // namespace

namespace {

class ManifestCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "tarnwick-manifest"; }
  std::string message(int) const override { return "manifest refused"; }
};

template <class... A>
std::unexpected<Error> refuse(fmt::format_string<A...> f, A&&... args) {
  return std::unexpected<Error>(Error(fmt::format(f, std::forward<A>(args)...), manifestRefused()));
}

}  // namespace

std::error_code manifestRefused() {
  static const ManifestCategory category;
  return {1, category};
}

Result<Plan> planPass(const Manifest& manifest, std::string_view installDir) {
  // Every path and size is checked first, so an unsafe entry anywhere fails
  // the pass with nothing touched.
  for (const FileEntry& e : manifest.Files) {
    if (!isSafeRelativePath(e.Path)) return refuse("unsafe manifest path: {}", e.Path);
    if (e.Size > kMaxEntrySize) return refuse("manifest entry {} is larger than any disk: {} bytes", e.Path, e.Size);
  }

  Plan plan;
  plan.files.reserve(manifest.Files.size());
  // Entries left alone still own their names: (entry, local).
  std::vector<std::pair<std::size_t, std::string>> skippedLocals;
  bool temporaryLike = false;  // a listed name or folder ends like a temporary one
  Folders folders;
  const LocalPaths localPath(installDir);
  for (std::size_t i = 0; i < manifest.Files.size(); ++i) {
    const FileEntry& e = manifest.Files[i];
    std::string local = localPath(e.Path);
    if (endsLikeTemporary(local)) temporaryLike = true;
    if (folders.add(local, i)) temporaryLike = true;
    if (skippable(e.Path)) {
      skippedLocals.emplace_back(i, std::move(local));
      continue;
    }
    plan.files.push_back(PlannedFile{i, std::move(local), {}, {}, std::nullopt});
  }
  // A file that another entry needs as its folder: no pass could place both.
  auto clash = [&](std::size_t entry, std::string_view local) -> Status {
    if (auto owner = folders.ownerOf(local))
      return refuse("manifest entries {} and {} clash: {} is a file and a folder", manifest.Files[entry].Path,
                    manifest.Files[*owner].Path, manifest.Files[entry].Path);
    return {};
  };
  for (const PlannedFile& f : plan.files)
    if (auto ok = clash(f.entry, f.local); !ok) return std::unexpected(std::move(ok.error()));
  for (const auto& [entry, local] : skippedLocals)
    if (auto ok = clash(entry, local); !ok) return std::unexpected(std::move(ok.error()));

  // One file named twice: sorted by the hash of its key, so a client of
  // 100,000 files costs one sort of numbers; keys are compared only where
  // the hashes meet.
  std::vector<std::pair<std::size_t, std::size_t>> byHash;  // (hash, plan index)
  byHash.reserve(plan.files.size());
  for (std::size_t k = 0; k < plan.files.size(); ++k) byHash.emplace_back(keyHash(plan.files[k].local), k);
  std::sort(byHash.begin(), byHash.end());
  for (std::size_t a = 0; a < byHash.size();) {
    std::size_t b = a + 1;
    while (b < byHash.size() && byHash[b].first == byHash[a].first) ++b;
    // Within one hash, in manifest order: each file is the first one with its key.
    for (std::size_t x = a + 1; x < b; ++x) {
      PlannedFile& later = plan.files[byHash[x].second];
      for (std::size_t y = a; y < x; ++y) {
        const PlannedFile& earlier = plan.files[byHash[y].second];
        if (!earlier.sameAs && fileKey(earlier.local) == fileKey(later.local)) {
          later.sameAs = byHash[y].second;
          break;
        }
      }
    }
    a = b;
  }
  for (const PlannedFile& f : plan.files) {
    if (!f.sameAs) continue;
    const FileEntry& earlier = manifest.Files[plan.files[*f.sameAs].entry];
    const FileEntry& e = manifest.Files[f.entry];
    if (earlier.Size != e.Size || !sameDigest(earlier.SHA256, e.SHA256))
      return refuse("manifest entries {} and {} name one file with different contents", earlier.Path, e.Path);
  }

  // The usual temporary names can clash only with a listed name that ends like one.
  if (!temporaryLike) return plan;
  Names names(manifest.Files.size());
  for (const PlannedFile& f : plan.files) names.list(fileKey(f.local));
  for (const auto& [entry, local] : skippedLocals) names.list(fileKey(local));
  for (std::string& key : folders.keys()) names.listFolder(std::move(key));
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
      s.total = addBytes(s.total, std::max<std::int64_t>(e.Size, 0));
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
  const std::int64_t needed = addBytes(std::max<std::int64_t>(toFetch, 0), kDiskMargin);
  if (needed <= freeBytes) return {};
  // Both in the unit of the larger, so they compare at a glance.
  const std::int64_t scale = std::max(needed, freeBytes);
  return failf("not enough disk space: {} needed, {} free", describeBytes(needed, scale),
               describeBytes(freeBytes, scale));
}

}  // namespace tarnwick::updater
