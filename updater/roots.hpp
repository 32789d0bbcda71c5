#pragma once

// The files roots of one update pass: the manifest's mirrors in their order,
// then the server's own /client/files/. A file without a url of its own is
// fetched from the first root that serves it whole and verified; a root that
// fails a file (no connection, 5xx, 404, bytes that do not verify) is passed
// over for that file, and after kRootFailuresPerPass such failures for the
// rest of the pass. Moving on to the next root is not a retry of the pass:
// the pass fails only when the last root fails too. A mirror is never
// trusted with content: each transfer still checks size and SHA-256 against
// the manifest.

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace tarnwick::updater {

inline constexpr int kRootFailuresPerPass = 2;

class Roots {
 public:
  // `mirrors` as the manifest lists them; `own` is the server's files root.
  // A mirror is used only over https, or when the own root is plain http too
  // (a local test server): the file's digest guards its bytes, not who sees
  // which files a player fetches.
  Roots(const std::vector<std::string>& mirrors, std::string own);

  std::size_t size() const { return roots_.size(); }
  const std::string& at(std::size_t i) const { return roots_[i]; }
  bool isOwn(std::size_t i) const { return i + 1 == roots_.size(); }
  // Still tried for files not yet begun (the own root always is).
  bool inUse(std::size_t i) const;
  // Root `i` failed a file. True when that failure takes it out of the pass.
  bool failed(std::size_t i);

 private:
  std::vector<std::string> roots_;
  mutable std::mutex mu_;
  std::vector<int> failures_;
};

// One file through the roots: `attempt` with the address of `path` under
// each root in use, in order, until one succeeds. A failure moves on to the
// next root, reported through `onSkip` (may be null), unless `stopped` (may
// be null) says the pass is ending (a pause, another file's failure): then,
// or when the own root fails, that failure is the result.
using RootAttempt = std::function<Status(const std::string& url)>;
using RootSkip = std::function<void(const std::string& url, const Error& why, bool dropped)>;
Status throughRoots(Roots& roots, std::string_view path, const RootAttempt& attempt,
                    const std::function<bool()>& stopped, const RootSkip& onSkip);

}  // namespace tarnwick::updater
