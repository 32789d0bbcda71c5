// Fuzz target: the manifest reader, whole and as a stream read in small
// pieces (as it arrives from the network), and the path check every entry
// passes before anything is done with it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <span>
#include <string_view>

#include "platform/http.hpp"
#include "updater/updater.hpp"

namespace {

// Hands out the text a few bytes at a time, as a slow body would.
struct Trickle {
  std::string_view rest;
  std::size_t step = 1;
  tarnwick::Result<std::size_t> read(std::span<char> buf) {
    const std::size_t n = std::min({buf.size(), rest.size(), step});
    std::copy_n(rest.data(), n, buf.data());
    rest.remove_prefix(n);
    step = step % 7 + 1;
    return n;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnwick;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto whole = updater::readManifest(text);
  Trickle source{text};
  std::size_t seen = 0;
  const std::function<Status(const updater::FileEntry&)> onEntry = [&](const updater::FileEntry& e) -> Status {
    ++seen;
    (void)updater::isSafeRelativePath(e.Path);
    (void)updater::skippable(e.Path);
    return {};
  };
  auto streamed = jsonio::decodeFirst<updater::Manifest>(source, http::limits().maxManifestBody, onEntry);
  // Read whole or in pieces, the text is the same manifest or the same refusal.
  if (whole.has_value() != streamed.has_value()) std::abort();
  if (whole && (whole->Files.size() != streamed->Files.size() || seen < whole->Files.size())) std::abort();
  if (whole)
    for (const auto& e : whole->Files)
      if (updater::isSafeRelativePath(e.Path)) (void)updater::localPath("/install", e.Path);
  return 0;
}
