/*
 * Tests the chunker and its index from in-memory streams: readerOf serves a string as a ReadFn,
 * indexOf runs indexStream over it, and sharedBytes measures how much of a new index an old one
 * already covers by chunk hash. The tests pin the exact cuts and the first gear entry, check that
 * cuts do not depend on read sizes and that an edit costs at most its new bytes plus two
 * maximum-length chunks, round-trip an index within its size budget, and feed decode one corrupted
 * field at a time.
 */
#include "updater/chunks.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <unordered_set>

#include "updater/test_support.hpp"

namespace tarnwick::updater::chunks {
namespace {

using testing::pattern;

// `at` is a shared_ptr, so every copy of the returned ReadFn advances one position; `step` caps
// each read below the buffer's size, which lets a test deliver the same bytes in smaller pieces.
ReadFn readerOf(std::string_view data, std::size_t step = 1 << 20) {
  auto at = std::make_shared<std::size_t>(0);
  return [data, at, step](std::span<char> buf) -> Result<std::size_t> {
    // Once *at reaches data.size(), n is 0, which a ReadFn reports as the end of the stream.
    const std::size_t n = std::min({buf.size(), data.size() - *at, step});
    std::memcpy(buf.data(), data.data() + *at, n);
    *at += n;
    return n;
  };
}

Index indexOf(std::string_view data, std::size_t step = 1 << 20) {
  auto idx = indexStream(readerOf(data, step));
  // A failed index marks the test failed and yields an empty Index, so later checks compare
  // against no chunks instead of dereferencing an error.
  EXPECT_TRUE(idx) << idx.error().text;
  return idx ? *idx : Index{};
}

// Counts the bytes of `to` whose chunk hash appears anywhere in `from`, whatever its position; a
// hash repeated in `to` counts each time. This is what a patch could take from the old copy.
std::uint64_t sharedBytes(const Index& from, const Index& to) {
  std::unordered_set<Hash, HashOf> have;
  for (const Chunk& c : from.chunks) have.insert(c.hash);
  std::uint64_t n = 0;
  for (const Chunk& c : to.chunks)
    if (have.contains(c.hash)) n += c.length;
  return n;
}

TEST(Chunks, CutsArePinned) {
  // Every published index depends on the gear table, the masks and the hash:
  // a change here must come with a new index version.
  const Index idx = indexOf(pattern(1 << 20, 7));
  std::vector<std::uint32_t> lengths;
  for (const Chunk& c : idx.chunks) lengths.push_back(c.length);
  EXPECT_EQ(lengths, (std::vector<std::uint32_t>{109003, 66582, 50155, 109812, 77131, 71862, 95059, 66055, 93654, 40335,
                                                 74028, 36647, 82647, 75606}));
  EXPECT_EQ(gearAt(0), 10821101779624556735ull);
}

TEST(Chunks, CutsDoNotDependOnHowTheStreamIsRead) {
  const std::string data = pattern(3 << 20, 3);
  const Index whole = indexOf(data);
  // The three steps read below `min`, at `avg` and above `max` (256 KiB is 262144), and 4093 is
  // not a power of two, so cut searches straddle read boundaries.
  for (std::size_t step : {4093u, 65536u, 300000u}) {
    const Index piecewise = indexOf(data, step);
    EXPECT_EQ(piecewise.chunks, whole.chunks) << step;
  }
  EXPECT_EQ(whole.fileSize, data.size());
  // The last chunk is skipped because it may be shorter than `min`.
  for (std::size_t i = 0; i + 1 < whole.chunks.size(); ++i) {
    EXPECT_GE(whole.chunks[i].length, kDefaultParams.min);
    EXPECT_LE(whole.chunks[i].length, kDefaultParams.max);
  }
}

// An edit moves only the cuts next to it: what stays of the old file is
// found again but for about a chunk on either side of each change.
TEST(Chunks, EditsKeepTheRestOfTheFile) {
  const std::string old = pattern(8 << 20, 11);
  const std::string fresh = pattern(1 << 20, 12);
  struct Case {
    const char* name;
    std::string now;
    std::uint64_t changed;  // bytes of `now` that are new
  };
  const std::size_t mid = 3 << 20;
  // Delete and truncate add no bytes, so `changed` is 0 for them.
  const Case cases[] = {
      {"overwrite", old.substr(0, mid) + fresh.substr(0, 100000) + old.substr(mid + 100000), 100000},
      {"insert", old.substr(0, mid) + fresh.substr(0, 4096) + old.substr(mid), 4096},
      {"delete", old.substr(0, mid) + old.substr(mid + 50000), 0},
      {"append", old + fresh.substr(0, 300000), 300000},
      {"truncate", old.substr(0, 5 << 20), 0},
      {"prepend", fresh.substr(0, 777) + old, 777},
  };
  const Index before = indexOf(old);
  for (const Case& c : cases) {
    const Index after = indexOf(c.now);
    // The bytes of the new file whose chunks the old index lacks: what a patch would have to
    // fetch.
    const std::uint64_t missing = after.fileSize - sharedBytes(before, after);
    EXPECT_GE(missing, c.changed) << c.name;
    // The new bytes plus at most two neighbouring chunks of the longest length.
    EXPECT_LE(missing, c.changed + 2 * kDefaultParams.max) << c.name;
  }
}

TEST(Chunks, IndexRoundTripAndBudget) {
  const std::string data = pattern(6 << 20, 5);
  const Index idx = indexOf(data);
  const std::string bytes = encode(idx);
  EXPECT_EQ(bytes.size(), kHeadBytes + kEntryBytes * idx.chunks.size());
  // Six MiB at about 64 KiB per chunk gives roughly 96 entries, 36 + 96 * 20 = 1956 bytes, well
  // under the 6291 bytes allowed here.
  EXPECT_LE(bytes.size(), data.size() / 1000);
  auto back = decode(bytes, data.size());
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(back->chunks, idx.chunks);
  EXPECT_EQ(back->params, kDefaultParams);
  // An empty stream has no chunks and must still decode for a file size of 0, unlike the count of
  // zero refused below for a non-empty file.
  EXPECT_TRUE(decode(encode(indexOf("")), 0));
}

TEST(Chunks, HostileIndexesAreRefused) {
  const std::string data = pattern(5 << 20, 9);
  const std::string good = encode(indexOf(data));
  auto patched = [&](std::size_t at, std::string_view with) {
    std::string b = good;
    b.replace(at, with.size(), with);
    return b;
  };
  // Little-endian, as the index stores every integer.
  auto u32 = [](std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
  };
  // The first entry's length field starts right after the 36-byte head.
  const std::size_t firstLen = kHeadBytes;
  struct Case {
    const char* name;
    std::string bytes;
    std::uint64_t size;
  };
  // Offsets follow the head's layout: magic at 0, version at 8, min at 12, avg at 16, max at 20,
  // file size at 24 and the chunk count at 32. A first chunk of exactly `min` passes the bounds
  // but breaks the sum of lengths.
  const Case cases[] = {
      {"empty", "", data.size()},
      {"magic", patched(0, "TWKCHUNX"), data.size()},
      {"version", patched(8, u32(2)), data.size()},
      {"min of zero", patched(12, u32(0)), data.size()},
      {"avg not a power of two", patched(16, u32(65535)), data.size()},
      {"max above the cap", patched(20, u32(kMaxChunkLength + 1)), data.size()},
      {"another file size", good, data.size() + 1},
      {"count beyond the entries", patched(32, u32(100000)), data.size()},
      {"count of zero", patched(32, u32(0)), data.size()},
      {"cut short", good.substr(0, good.size() - 1), data.size()},
      {"trailing byte", good + "x", data.size()},
      {"chunk of zero", patched(firstLen, u32(0)), data.size()},
      {"chunk above max", patched(firstLen, u32(kDefaultParams.max + 1)), data.size()},
      {"chunk below min", patched(firstLen, u32(kDefaultParams.min - 1)), data.size()},
      {"lengths do not add up", patched(firstLen, u32(kDefaultParams.min)), data.size()},
  };
  for (const Case& c : cases) EXPECT_FALSE(decode(c.bytes, c.size)) << c.name;
}

}  // namespace
}  // namespace tarnwick::updater::chunks
