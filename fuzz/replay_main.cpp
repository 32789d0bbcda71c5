// The driver of a fuzz target where libFuzzer is not at hand (GCC): runs
// every file of the given folders (or the files given) through the target,
// then, with --mutate N, N more inputs made from them by byte flips,
// inserts, cuts and splices, from a fixed seed so a failure repeats.
// Built with the sanitizers (the asan preset), a fault aborts with its
// report; the input that caused it is written to fuzz-crash.bin first.
//
//   fuzz_X [--mutate N] [--seed S] CORPUS_DIR_OR_FILE...

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void run(const Bytes& input) {
  // Kept until the next input: after an abort it names what failed.
  {
    std::ofstream out("fuzz-crash.bin", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
  }
  // A copy of its own, exactly as long as the input: a read past its end is caught.
  auto* copy = new std::uint8_t[input.size() + (input.empty() ? 1 : 0)];
  std::copy(input.begin(), input.end(), copy);
  LLVMFuzzerTestOneInput(copy, input.size());
  delete[] copy;
}

Bytes mutate(const std::vector<Bytes>& corpus, std::mt19937_64& rng) {
  auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
  Bytes b = corpus[pick(corpus.size())];
  const int edits = 1 + static_cast<int>(pick(8));
  for (int i = 0; i < edits; ++i) {
    switch (pick(6)) {
      case 0:  // flip a bit
        if (!b.empty()) b[pick(b.size())] ^= static_cast<std::uint8_t>(1u << pick(8));
        break;
      case 1:  // a byte anything
        if (!b.empty()) b[pick(b.size())] = static_cast<std::uint8_t>(rng());
        break;
      case 2:  // insert a few bytes
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size() + 1)), 1 + pick(4),
                 static_cast<std::uint8_t>(rng()));
        break;
      case 3:  // cut a run
        if (!b.empty()) {
          const std::size_t at = pick(b.size());
          b.erase(b.begin() + static_cast<std::ptrdiff_t>(at),
                  b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), at + 1 + pick(16))));
        }
        break;
      case 4: {  // splice in a piece of another input
        const Bytes& o = corpus[pick(corpus.size())];
        if (o.empty()) break;
        const std::size_t from = pick(o.size()), len = 1 + pick(std::min<std::size_t>(64, o.size() - from));
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size() + 1)), o.begin() + static_cast<std::ptrdiff_t>(from),
                 o.begin() + static_cast<std::ptrdiff_t>(from + len));
        break;
      }
      default:  // an interesting number over four bytes
        if (b.size() >= 4) {
          static constexpr std::uint32_t kValues[] = {0, 1, 0x7f, 0xff, 0x7fffffff, 0x80000000, 0xffffffff, 65536};
          const std::uint32_t v = kValues[pick(std::size(kValues))];
          const std::size_t at = pick(b.size() - 3);
          for (int k = 0; k < 4; ++k) b[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
        }
    }
  }
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  long mutations = 0;
  std::uint64_t seed = 1;
  std::vector<Bytes> corpus;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--mutate" && i + 1 < argc) {
      mutations = std::atol(argv[++i]);
      continue;
    }
    if (a == "--seed" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
      continue;
    }
    const std::filesystem::path p(a);
    if (std::filesystem::is_directory(p)) {
      std::vector<std::filesystem::path> files;
      for (const auto& e : std::filesystem::directory_iterator(p))
        if (e.is_regular_file()) files.push_back(e.path());
      std::sort(files.begin(), files.end());
      for (const auto& f : files) corpus.push_back(readAll(f));
    } else {
      corpus.push_back(readAll(p));
    }
  }
  if (corpus.empty()) corpus.emplace_back();
  for (const Bytes& b : corpus) run(b);
  std::mt19937_64 rng(seed);
  for (long i = 0; i < mutations; ++i) run(mutate(corpus, rng));
  std::remove("fuzz-crash.bin");
  std::fprintf(stderr, "%zu inputs, %ld mutations: no fault\n", corpus.size(), mutations);
  return 0;
}
