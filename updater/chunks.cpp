#include "updater/chunks.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "platform/sha256.hpp"

namespace tarnwick::updater::chunks {

namespace {

// splitmix64: a fixed seed ("tarnwick" in ASCII) gives the same 256 values
// on every machine and compiler, with no table to carry in the source.
constexpr std::array<std::uint64_t, 256> makeGear() {
  std::array<std::uint64_t, 256> g{};
  std::uint64_t x = 0x7461726e7769636bull;
  for (auto& v : g) {
    x += 0x9e3779b97f4a7c15ull;
    std::uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    v = z ^ (z >> 31);
  }
  return g;
}
constexpr std::array<std::uint64_t, 256> kGear = makeGear();

// The top `bits` bits: with h = (h << 1) + gear, they depend on the last 64
// bytes, the low ones only on the last few.
constexpr std::uint64_t topBits(unsigned bits) {
  if (bits == 0) return 0;
  return bits >= 64 ? ~0ull : ~0ull << (64 - bits);
}

void putU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void putU64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
std::uint64_t getLE(const char* p, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::uint64_t gearAt(std::size_t i) { return kGear[i & 0xff]; }

bool validParams(const Params& p) {
  return p.min >= 64 && p.min <= p.avg && p.avg <= p.max && p.max <= kMaxChunkLength && p.avg >= 256 &&
         std::has_single_bit(p.avg);
}

std::size_t cutLength(std::span<const std::uint8_t> data, const Params& p) {
  const std::size_t n = data.size();
  if (n <= p.min) return n;
  const std::size_t end = std::min<std::size_t>(n, p.max);
  const std::size_t mid = std::min<std::size_t>(end, p.avg);
  const unsigned bits = static_cast<unsigned>(std::countr_zero(p.avg));
  // Normalisation level 2: four times harder to cut before avg, four times easier after.
  const std::uint64_t maskS = topBits(bits + 2);
  const std::uint64_t maskL = topBits(bits > 2 ? bits - 2 : 1);
  const std::uint8_t* b = data.data();
  std::uint64_t h = 0;
  std::size_t i = p.min;
  for (; i < mid; ++i) {
    h = (h << 1) + kGear[b[i]];
    if (!(h & maskS)) return i + 1;
  }
  for (; i < end; ++i) {
    h = (h << 1) + kGear[b[i]];
    if (!(h & maskL)) return i + 1;
  }
  return end;
}

Hash hashOf(std::span<const std::uint8_t> data) {
  // A digest object per chunk costs a microsecond against the 50 of hashing
  // it; one kept per thread (thread_local) crashed at thread exit under
  // MinGW's emulated thread-local storage.
  crypto::Sha256 sha;
  sha.update(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  const std::string hex = sha.finishHex();
  Hash h{};
  for (std::size_t i = 0; i < h.size(); ++i)
    h[i] = static_cast<std::uint8_t>(hexValue(hex[2 * i]) * 16 + hexValue(hex[2 * i + 1]));
  return h;
}

Status forEachChunk(const ReadFn& read, const Params& p, const ChunkFn& each) {
  if (!validParams(p)) return fail("chunk parameters out of range");
  // Twice the longest chunk: a chunk always has `max` bytes ahead of it
  // unless the stream ends, and what is left moves to the front at most once per chunk.
  const std::size_t cap = 2 * static_cast<std::size_t>(p.max);
  auto storage = std::make_unique<std::uint8_t[]>(cap);
  std::size_t begin = 0, end = 0;
  bool eof = false;
  std::uint64_t offset = 0;
  for (;;) {
    while (!eof && end - begin < p.max) {
      if (end == cap) {
        std::memmove(storage.get(), storage.get() + begin, end - begin);
        end -= begin;
        begin = 0;
      }
      auto n = read(std::span<char>(reinterpret_cast<char*>(storage.get()) + end, cap - end));
      if (!n) return fail(n.error());
      if (*n == 0) eof = true;
      end += *n;
    }
    if (begin == end) return {};
    const std::span<const std::uint8_t> window(storage.get() + begin, end - begin);
    const std::size_t len = cutLength(window, p);
    if (auto st = each(offset, window.first(len)); !st) return st;
    offset += len;
    begin += len;
  }
}

Result<Index> indexStream(const ReadFn& read, const Params& p) {
  Index index{p, 0, {}};
  auto st = forEachChunk(read, p, [&](std::uint64_t, std::span<const std::uint8_t> bytes) -> Status {
    index.chunks.push_back(Chunk{static_cast<std::uint32_t>(bytes.size()), hashOf(bytes)});
    index.fileSize += bytes.size();
    return {};
  });
  if (!st) return fail(st.error());
  return index;
}

std::string encode(const Index& index) {
  std::string out;
  out.reserve(kHeadBytes + kEntryBytes * index.chunks.size());
  out.append(kMagic);
  putU32(out, kVersion);
  putU32(out, index.params.min);
  putU32(out, index.params.avg);
  putU32(out, index.params.max);
  putU64(out, index.fileSize);
  putU32(out, static_cast<std::uint32_t>(index.chunks.size()));
  for (const Chunk& c : index.chunks) {
    putU32(out, c.length);
    out.append(reinterpret_cast<const char*>(c.hash.data()), c.hash.size());
  }
  return out;
}

Result<Index> decode(std::string_view bytes, std::uint64_t fileSize) {
  if (bytes.size() < kHeadBytes || bytes.substr(0, kMagic.size()) != kMagic) return fail("not a chunk index");
  const char* h = bytes.data();
  if (getLE(h + 8, 4) != kVersion) return fail("chunk index of an unknown version");
  Index index;
  index.params = Params{static_cast<std::uint32_t>(getLE(h + 12, 4)), static_cast<std::uint32_t>(getLE(h + 16, 4)),
                        static_cast<std::uint32_t>(getLE(h + 20, 4))};
  if (!validParams(index.params)) return fail("chunk index parameters out of range");
  index.fileSize = getLE(h + 24, 8);
  if (index.fileSize != fileSize) return fail("chunk index of another file size");
  const std::uint64_t count = getLE(h + 32, 4);
  // The fewest chunks the size needs at `max` each, the most at `min` each.
  const std::uint64_t least = (fileSize + index.params.max - 1) / index.params.max;
  const std::uint64_t most = fileSize / index.params.min + 1;
  if (count > kMaxChunks || count < least || count > most) return fail("chunk index count out of range");
  if (bytes.size() != kHeadBytes + kEntryBytes * count) return fail("chunk index length wrong");
  index.chunks.resize(static_cast<std::size_t>(count));
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < index.chunks.size(); ++i) {
    const char* e = h + kHeadBytes + kEntryBytes * i;
    Chunk& c = index.chunks[i];
    c.length = static_cast<std::uint32_t>(getLE(e, 4));
    const bool last = i + 1 == index.chunks.size();
    if (c.length == 0 || c.length > index.params.max || (!last && c.length < index.params.min))
      return fail("chunk index length out of range");
    std::memcpy(c.hash.data(), e + 4, c.hash.size());
    sum += c.length;
  }
  if (sum != fileSize) return fail("chunk index lengths do not add up to the file size");
  return index;
}

}  // namespace tarnwick::updater::chunks
