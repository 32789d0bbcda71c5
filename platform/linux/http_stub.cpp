// Placeholder until the HTTP client lands: drop this file then. Only what the
// entry sequence calls is here.
#include "platform/http.hpp"

namespace tarnwick::http {

void setExtraCaPem(std::string) {}

}  // namespace tarnwick::http
