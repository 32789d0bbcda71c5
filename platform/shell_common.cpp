#include <fmt/format.h>

#include "platform/shell.hpp"

namespace tarnwick::shell {

Status checkArguments(const BoundMethod& m, const nlohmann::json& args) {
  if (!args.is_array()) return failf("{}: arguments must be an array", m.name);
  if (args.size() != m.params.size())
    return failf("{}: expected {} argument(s), got {}", m.name, m.params.size(), args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& a = args[i];
    bool ok = false;
    const char* want = "";
    switch (m.params[i]) {
      case ParamType::String: ok = a.is_string(); want = "string"; break;
      case ParamType::Number: ok = a.is_number(); want = "number"; break;
      case ParamType::Bool: ok = a.is_boolean(); want = "boolean"; break;
    }
    if (!ok) return failf("{}: argument {} must be a {}, got {}", m.name, i + 1, want, a.type_name());
  }
  return {};
}

}  // namespace tarnwick::shell
