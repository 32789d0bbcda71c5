/*
 * Lexical path handling on plain strings that never touches the disk. clean splits a path into
 * elements, drops empty and "." ones, resolves ".." against the elements kept so far and rebuilds
 * the path with one separator between elements. join and dir hand their results to clean. dir and
 * base find the cut with lastSep, so with "\\" as the separator both slash kinds are read and only
 * "\\" is written.
 */
#include "platform/path.hpp"

#include <vector>

namespace tarnwick::path {

namespace {
// Windows takes "/" as a separator too; the results use "\\" alone.
bool isSep(char c, char sep) { return c == sep || (sep == '\\' && c == '/'); }

// With "\\", find_last_of("\\/") finds whichever slash comes last, so "C:\dir/sub" splits before
// "sub"; npos means there is no separator at all.
std::size_t lastSep(std::string_view p, char sep) {
  return sep == '\\' ? p.find_last_of("\\/") : p.find_last_of(sep);
}
}  // namespace

std::string clean(std::string_view p, char sep) {
  if (p.empty()) return ".";
  // Rootedness is read before splitting, because the loop below skips leading separators and "/a"
  // and "a" would otherwise give the same parts.
  const bool rooted = isSep(p.front(), sep);
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && isSep(p[i], sep)) ++i;
    std::size_t j = i;
    while (j < p.size() && !isSep(p[j], sep)) ++j;
    std::string_view el = p.substr(i, j - i);
    i = j;
    if (el.empty() || el == ".") continue;
    // ".." pops a real element. On an empty stack or after another "..", a relative path keeps it
    // ("a/b/../../.." gives ".."), and a rooted one drops it at the root ("/../x" gives "/x").
    if (el == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(el);
      }
      continue;
    }
    parts.push_back(el);
  }
  std::string out;
  // A rooted path with no parts, such as "/", comes out as the lone separator, not as ".".
  if (rooted) out.push_back(sep);
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out.push_back(sep);
    out.append(parts[k]);
  }
  if (out.empty()) return ".";
  return out;
}

std::string join(std::initializer_list<std::string_view> elements, char sep) {
  std::string joined;
  bool any = false;
  for (auto el : elements) {
    if (el.empty()) continue;
    if (any) joined.push_back(sep);
    joined.append(el);
    any = true;
  }
  // When every element is empty, clean is never called, so the result is "" rather than the "."
  // that clean("") would give.
  if (!any) return "";
  return clean(joined, sep);
}

std::string dir(std::string_view p, char sep) {
  auto pos = lastSep(p, sep);
  if (pos == std::string_view::npos) return ".";
  // A separator only at the front keeps the root: "/launcher" gives "/", where cleaning the empty
  // prefix would give ".".
  if (pos == 0) return std::string(1, sep);
  return clean(p.substr(0, pos), sep);
}

std::string base(std::string_view p, char sep) {
  while (p.size() > 1 && isSep(p.back(), sep)) p.remove_suffix(1);
  auto pos = lastSep(p, sep);
  if (pos == std::string_view::npos) return std::string(p);
  if (p.size() == 1) return std::string(p);
  return std::string(p.substr(pos + 1));
}

}  // namespace tarnwick::path
