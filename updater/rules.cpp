#include <algorithm>
#include <array>
#include <string_view>

#include "platform/path.hpp"
#include "platform/strings.hpp"
#include "platform/url.hpp"
#include "updater/updater.hpp"

namespace tarnwick::updater {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// The device names that Windows opens instead of a file, in any folder. The
// name counts with letter case ignored, with trailing blanks ignored, and with
// anything from the first "." on ignored, since the system's own path
// conversion turns "nul.txt" or "CON .log" into the device too.
bool isReservedName(std::string_view element) {
  // Every device name begins with one of these letters; most names don't.
  if (element.size() < 3 || std::string_view("cpanlCPANL").find(element[0]) == std::string_view::npos) return false;
  std::string_view name = element.substr(0, element.find('.'));
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);

  auto is = [&](std::string_view device) { return text::equalsIgnoreCaseAscii(name, device); };
  if (is("CON") || is("PRN") || is("AUX") || is("NUL") || is("CONIN$") || is("CONOUT$")) return true;
  if (name.size() < 4) return false;
  std::string_view stem = name.substr(0, 3);
  if (!text::equalsIgnoreCaseAscii(stem, "COM") && !text::equalsIgnoreCaseAscii(stem, "LPT")) return false;
  std::string_view number = name.substr(3);
  if (number.size() == 1 && number[0] >= '1' && number[0] <= '9') return true;
  // Superscript one, two and three (UTF-8) name the same ports.
  return number == "\u00b9" || number == "\u00b2" || number == "\u00b3";
}

// True when cleaning would not change the path: no separator at either end,
// none doubled, and no "." or ".." element. Most manifest paths are like this,
// and they are checked and joined without building a cleaned copy.
bool alreadyClean(std::string_view p) {
  if (p.empty() || isSeparator(p.front()) || isSeparator(p.back())) return false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= p.size(); ++i) {
    if (i < p.size() && !isSeparator(p[i])) continue;
    std::string_view element = p.substr(start, i - start);
    if (element.empty() || element == "." || element == "..") return false;
    start = i + 1;
  }
  return true;
}

// Characters no Windows file name holds: control characters, and those the
// system reads as wildcards, redirections or quotes. Refused up front, the
// manifest fails with one clear error instead of "Invalid name." when the
// file is opened half-way through a pass.
// A table, as every byte of every path of a manifest of 100,000 entries
// passes through here.
constexpr auto kRefusedByWindows = [] {
  std::array<bool, 256> refused{};
  for (int c = 0; c < 0x20; ++c) refused[c] = true;
  for (unsigned char c : std::string_view("<>|?*\"")) refused[c] = true;
  return refused;
}();

bool hasCharacterWindowsRefuses(std::string_view p) {
  return std::ranges::any_of(p, [](char c) { return kRefusedByWindows[static_cast<unsigned char>(c)]; });
}

// The longest file or folder name NTFS and ext4 take (255 UTF-16 units on
// NTFS, so a multi-byte name can fail there below this; the writes tell).
constexpr std::size_t kMaxNameBytes = 255;

// The checks on a cleaned path (either separator).
bool cleanedPathIsSafe(std::string_view cleaned) {
  if (cleaned.empty() || cleaned == ".") return false;
  if (hasCharacterWindowsRefuses(cleaned)) return false;
  // A drive, a rooted path or a network path (two leading separators).
  if (isSeparator(cleaned.front())) return false;
  // A colon only ever marks a drive ("C:\x", "C:x") or a stream.
  if (cleaned.find(':') != std::string_view::npos) return false;
  // Also catches names that merely begin or end with two dots; conservative.
  if (cleaned.starts_with("..")) return false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= cleaned.size(); ++i) {
    if (i < cleaned.size() && !isSeparator(cleaned[i])) continue;
    std::string_view element = cleaned.substr(start, i - start);
    if (i < cleaned.size() && element.ends_with("..")) return false;  // "..\" anywhere
    if (isReservedName(element)) return false;
    // No file system holds a longer name: such an entry could never be
    // installed, and its text would travel on into addresses, statuses and
    // the page (a 250 MB "path" made a pass hold some 3 GB).
    if (element.size() > kMaxNameBytes) return false;
    // Windows drops a trailing dot or blank from every name: the file would
    // land under another name than the one listed ("a." and "a" one file).
    if (element.ends_with('.') || element.ends_with(' ')) return false;
    start = i + 1;
  }
  return true;
}

}  // namespace

bool isSafeRelativePath(std::string_view manifestPath) {
  // Both separators split elements and the Windows rules apply on every OS,
  // so a manifest that would be unsafe for Windows players is refused everywhere.
  // A NUL would cut the path short where the OS takes it, naming another file.
  if (manifestPath.find('\0') != std::string_view::npos) return false;
  if (alreadyClean(manifestPath)) return cleanedPathIsSafe(manifestPath);
  std::string p(manifestPath);
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  return cleanedPathIsSafe(path::clean(p, '\\'));
}

bool skippable(std::string_view manifestPath) {
  std::string_view p = manifestPath;
  while (!p.empty() && isSeparator(p.back())) p.remove_suffix(1);
  std::size_t start = p.size();
  while (start > 0 && !isSeparator(p[start - 1])) --start;
  std::string_view last = p.substr(start);
  return !last.empty() && last.front() == '.';
}

std::string buildFileURL(std::string_view base, std::string_view relativePath, std::string_view defaultRoot) {
  std::string_view root = (defaultRoot.size() >= 4 && defaultRoot.starts_with("http")) ? defaultRoot : base;
  while (!root.empty() && root.back() == '/') root.remove_suffix(1);
  while (!relativePath.empty() && relativePath.front() == '/') relativePath.remove_prefix(1);
  // The path is a file name, not an address: a blank, "#", "?" or "%" in it
  // must reach the server as part of the name.
  std::string out = url::escapeAddress(root);
  out.push_back('/');
  out.append(url::escapePath(relativePath));
  return out;
}

namespace {

void separatorsToOS(std::string& p, std::size_t from) {
  for (std::size_t i = from; i < p.size(); ++i)
    if (isSeparator(p[i])) p[i] = path::kSeparator;
}

}  // namespace

LocalPaths::LocalPaths(std::string_view installDir) : installDir_(installDir), prefix_(path::clean(installDir)) {
  if (prefix_ == ".") prefix_.clear();
  else if (prefix_.back() != path::kSeparator) prefix_.push_back(path::kSeparator);
}

std::string LocalPaths::operator()(std::string_view manifestPath) const {
  if (!alreadyClean(manifestPath)) {
    std::string p(manifestPath);
    separatorsToOS(p, 0);
    return path::join({installDir_, p});
  }
  // Joining a clean relative path only cleans the folder part, done once.
  std::string out;
  out.reserve(prefix_.size() + manifestPath.size());
  out.append(prefix_).append(manifestPath);
  separatorsToOS(out, prefix_.size());
  return out;
}

std::string localPath(std::string_view installDir, std::string_view manifestPath) {
  return LocalPaths(installDir)(manifestPath);
}

}  // namespace tarnwick::updater
