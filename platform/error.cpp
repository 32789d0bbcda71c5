#include "platform/error.hpp"

#include <cstring>

namespace tarnwick {

Error systemError(int err, std::string_view what) {
  std::string text = what.empty() ? std::string(std::strerror(err)) : fmt::format("{}: {}", what, std::strerror(err));
  return Error(std::move(text), std::error_code(err, std::generic_category()));
}

}  // namespace tarnwick
