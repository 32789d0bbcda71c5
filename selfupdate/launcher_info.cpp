/*
 * Parses the launcher description from a response body into its four fields. Only the first JSON
 * value is read. A null body gives an empty description, and any other value must be an object.
 * Keys match "name", "size", "sha256" and "url" in any ASCII letter case, and all other keys are
 * ignored. A typed reader for each field leaves it unchanged on null and fails with a message
 * naming the field when the kind is wrong. toJson writes the four fields back under lower-case
 * keys.
 */
#include "selfupdate/launcher_info.hpp"

#include <limits>
#include <sstream>

#include "platform/strings.hpp"

namespace tarnwick::selfupdate {

namespace {
using nlohmann::ordered_json;

Status readText(const ordered_json& v, std::string_view key, std::string& out) {
  // Null counts as an absent key: the field keeps its default, so {"name":null} leaves Name empty.
  if (v.is_null()) return {};
  if (!v.is_string()) return failf("json: cannot unmarshal {} into field launcherInfo.{} of type string", v.type_name(), key);
  out = v.get<std::string>();
  return {};
}

Status readInt64(const ordered_json& v, std::string_view key, std::int64_t& out) {
  if (v.is_null()) return {};
  // nlohmann stores a parsed non-negative integer as unsigned, so 12 goes through the range check
  // below and only negative integers are taken here; 1.5 or "12" fail both tests.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<std::int64_t>();
    return {};
  }
  // Unsigned values are accepted up to INT64_MAX; 9223372036854775808 fails rather than wrapping
  // negative.
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
    out = static_cast<std::int64_t>(v.get<std::uint64_t>());
    return {};
  }
  return failf("json: cannot unmarshal {} into field launcherInfo.{} of type int64", v.dump(), key);
}
}  // namespace

Result<LauncherInfo> readLauncherInfo(std::string_view body) {
  ordered_json doc;
  try {
    std::istringstream in{std::string(body)};
    in >> doc;  // stops after the first value: what follows it is not looked at
  } catch (const ordered_json::exception& e) {
    return fail(std::string("json: ") + e.what());
  }
  LauncherInfo info;
  // A body of just "null" is a valid empty description, with Size 0 and empty strings.
  if (doc.is_null()) return info;
  if (!doc.is_object()) return failf("json: cannot unmarshal {} into launcherInfo", doc.type_name());
  // Keys are compared without regard to case, so with both "name" and "NAME" present each is read
  // in order and the later non-null one wins.
  for (const auto& [key, value] : doc.items()) {
    Status st;
    if (text::equalsIgnoreCaseAscii(key, "name")) st = readText(value, "name", info.Name);
    else if (text::equalsIgnoreCaseAscii(key, "size")) st = readInt64(value, "size", info.Size);
    else if (text::equalsIgnoreCaseAscii(key, "sha256")) st = readText(value, "sha256", info.SHA256);
    else if (text::equalsIgnoreCaseAscii(key, "url")) st = readText(value, "url", info.URL);
    // The first key with a wrong kind ends the read, and the fields already read are discarded.
    if (!st) return fail(st.error());
  }
  return info;
}

nlohmann::json toJson(const LauncherInfo& info) {
  return {{"name", info.Name}, {"size", info.Size}, {"sha256", info.SHA256}, {"url", info.URL}};
}

}  // namespace tarnwick::selfupdate
