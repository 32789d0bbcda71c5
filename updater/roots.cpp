/*
 * Roots keeps the ordered list of file roots and a failure count for each, guarded by a mutex so
 * concurrent transfers can share it. throughRoots walks that list for one file. The own root is
 * appended last and is never taken out of use, so a file's walk ends at it at the latest.
 */
#include "updater/roots.hpp"

#include "updater/updater.hpp"

namespace tarnwick::updater {

Roots::Roots(const std::vector<std::string>& mirrors, std::string own) {
  const bool plainOwn = own.starts_with("http://");
  for (const auto& m : mirrors)
    if (m.starts_with("https://") || (plainOwn && m.starts_with("http://"))) roots_.push_back(m);
  roots_.push_back(std::move(own));
  failures_.assign(roots_.size(), 0);
}

bool Roots::inUse(std::size_t i) const {
  std::lock_guard lock(mu_);
  return isOwn(i) || failures_[i] < kRootFailuresPerPass;
}

bool Roots::failed(std::size_t i) {
  std::lock_guard lock(mu_);
  // True only on the failure that reaches the limit exactly, so a root is reported dropped once;
  // later failures count past the limit and return false.
  return ++failures_[i] == kRootFailuresPerPass && !isOwn(i);
}

Status throughRoots(Roots& roots, std::string_view path, const RootAttempt& attempt,
                    const std::function<bool()>& stopped, const RootSkip& onSkip) {
  for (std::size_t i = 0; i < roots.size(); ++i) {
    if (!roots.inUse(i)) continue;
    const std::string url = buildFileURL("", path, roots.at(i));
    Status st = attempt(url);
    // A success, the own root's failure or a stopping pass ends the walk with this attempt's
    // status.
    if (st || roots.isOwn(i) || (stopped && stopped())) return st;
    const bool dropped = roots.failed(i);
    if (onSkip) onSkip(url, st.error(), dropped);
  }
  return {};  // not reached: the own root is always in use and last
}

}  // namespace tarnwick::updater
