// Chunking speed of the patch indexes, per core: the cuts alone, then cuts
// and chunk hashes (what the launcher does to a player's old copy and the
// publisher to every large file). Also, for each parameter set tried, the
// index size ratio and what a patch of the benchmark's shape would fetch
// (1 MiB overwritten, three 4 KiB runs inserted, 512 KiB appended: 1.52 MiB
// of new bytes), the index included.
//
//   tarnwick-chunk-speed [MIB]   (default 512 MiB of incompressible bytes in memory)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "updater/chunks.hpp"

using namespace tarnwick::updater::chunks;

namespace {

Index indexOf(const std::uint8_t* data, std::size_t n, const Params& p) {
  std::size_t pos = 0;
  auto idx = indexStream(
      [&](std::span<char> buf) -> tarnwick::Result<std::size_t> {
        const std::size_t k = std::min(buf.size(), n - pos);
        std::memcpy(buf.data(), data + pos, k);
        pos += k;
        return k;
      },
      p);
  return idx ? *idx : Index{};
}

double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 512;
  const std::size_t n = mib << 20;
  auto data = std::make_unique<std::uint8_t[]>(n);
  std::uint64_t x = 88172645463325252ull;
  for (std::size_t i = 0; i < n; i += 8) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    std::memcpy(data.get() + i, &x, std::min<std::size_t>(8, n - i));
  }
  const Params sets[] = {{8u << 10, 32u << 10, 128u << 10}, kDefaultParams, {32u << 10, 128u << 10, 512u << 10}};
  for (const Params& p : sets) {
    auto t = std::chrono::steady_clock::now();
    std::size_t at = 0, count = 0;
    while (at < n) {
      at += cutLength(std::span<const std::uint8_t>(data.get() + at, n - at), p);
      ++count;
    }
    const double cut = secondsSince(t);
    t = std::chrono::steady_clock::now();
    const auto idx = std::make_optional(indexOf(data.get(), n, p));
    const double hashed = secondsSince(t);
    const double ratio = static_cast<double>(encode(*idx).size()) / static_cast<double>(n);
    std::printf(
        "min/avg/max %u/%u/%u KiB: %zu chunks (mean %.1f KiB), cuts %.2f GB/s, cuts+SHA-256 %.2f GB/s, index %.4f %%\n",
        p.min >> 10, p.avg >> 10, p.max >> 10, count, static_cast<double>(n) / static_cast<double>(count) / 1024.0,
        static_cast<double>(n) / cut / 1e9, static_cast<double>(n) / hashed / 1e9, ratio * 100);
    // The patch: the new file's chunks that the old one lacks, joined into ranges.
    std::vector<std::uint8_t> now(data.get(), data.get() + n);
    std::uint64_t y = 42;
    auto noise = [&](std::size_t len) {
      std::vector<std::uint8_t> v(len);
      for (auto& b : v) b = static_cast<std::uint8_t>((y = y * 6364136223846793005ull + 1442695040888963407ull) >> 56);
      return v;
    };
    auto over = noise(1 << 20);
    std::memcpy(now.data() + n / 3, over.data(), over.size());
    for (std::size_t k = 3; k >= 1; --k) {
      auto ins = noise(4096);
      now.insert(now.begin() + static_cast<std::ptrdiff_t>(n / 8 * (2 * k)), ins.begin(), ins.end());
    }
    auto tail = noise(512 << 10);
    now.insert(now.end(), tail.begin(), tail.end());
    const Index after = indexOf(now.data(), now.size(), p);
    std::unordered_set<Hash, HashOf> have;
    for (const Chunk& c : idx->chunks) have.insert(c.hash);
    std::uint64_t fetch = 0, ranges = 0;
    bool open = false;
    for (const Chunk& c : after.chunks) {
      const bool miss = !have.contains(c.hash);
      if (miss) fetch += c.length;
      if (miss && !open) ++ranges;
      open = miss;
    }
    const auto fetched = static_cast<double>(fetch);
    const auto indexBytes = static_cast<double>(encode(after).size());
    std::printf("  patch of 1.52 MiB new: %.2f MB in %llu ranges + index %.3f MB = %.2f MB\n", fetched / 1e6,
                static_cast<unsigned long long>(ranges), indexBytes / 1e6, (fetched + indexBytes) / 1e6);
  }
  return 0;
}
