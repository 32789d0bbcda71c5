// Chunking speed of the patch indexes, per core: the cuts alone, then cuts
// and chunk hashes (what the launcher does to a player's old copy and the
// publisher to every large file). Also the index size ratio and the chunk
// length spread for each parameter set tried.
//
//   tarnwick-chunk-speed [MIB]   (default 512 MiB of incompressible bytes in memory)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "updater/chunks.hpp"

using namespace tarnwick::updater::chunks;

namespace {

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
    std::size_t pos = 0;
    t = std::chrono::steady_clock::now();
    auto idx = indexStream([&](std::span<char> buf) -> tarnwick::Result<std::size_t> {
      const std::size_t k = std::min(buf.size(), n - pos);
      std::memcpy(buf.data(), data.get() + pos, k);
      pos += k;
      return k;
    }, p);
    const double hashed = secondsSince(t);
    if (!idx) return 1;
    const double ratio = static_cast<double>(encode(*idx).size()) / static_cast<double>(n);
    std::printf("min/avg/max %u/%u/%u KiB: %zu chunks (mean %.1f KiB), cuts %.2f GB/s, cuts+SHA-256 %.2f GB/s, index %.4f %%\n",
                p.min >> 10, p.avg >> 10, p.max >> 10, count, static_cast<double>(n) / count / 1024.0,
                static_cast<double>(n) / cut / 1e9, static_cast<double>(n) / hashed / 1e9, ratio * 100);
  }
  return 0;
}
