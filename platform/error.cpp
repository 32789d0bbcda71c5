#include "platform/error.hpp"

#include <cstring>

namespace tarnwick {

namespace {

// glibc's strerror looks the text up in the message catalogue under a lock
// that every thread shares: a scan that finds 100,000 files missing spent
// most of its time waiting there. The plain text needs no lock.
const char* describe(int err) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
  if (const char* d = strerrordesc_np(err)) return d;
#endif
  return std::strerror(err);
}

}  // namespace

Error systemError(int err, std::string_view what) {
  const char* d = describe(err);
  std::string text = what.empty() ? std::string(d) : fmt::format("{}: {}", what, d);
  return Error(std::move(text), std::error_code(err, std::generic_category()));
}

}  // namespace tarnwick
