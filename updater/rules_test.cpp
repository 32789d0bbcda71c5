/*
 * Table-driven tests of the path rules: isSafeRelativePath, skippable, buildFileURL, localPath and
 * LocalPaths. Each table pairs an input with its expected result, and every failure prints the
 * input so the failing row is found at once. The safe-path table applies the Windows rules on
 * every OS. It covers climbing out of the folder, drives and network paths, colons, and device
 * names with or without extensions. It also covers refused characters and trailing dots and
 * blanks.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/path.hpp"
#include "updater/updater.hpp"

namespace tarnwick::updater {
namespace {

// One row: a manifest path and whether isSafeRelativePath must accept it.
struct PathCase {
  const char* path;
  bool safe;
};

// clang-format off
constexpr PathCase kPathCases[] = {
    // ordinary files and folders
    {"config.ini", true},
    {"console/x", true},
    {"data/a.pak", true},
    {"data\\sub\\a.pak", true},
    {"a/../x.dll", true},
    {".\\x", true},
    {"./a/./b", true},
    {"data//a.pak", true},
    {"a/b/", true},
    {"com10", true},
    {"lpt0/x", true},
    {"conin", true},
    {"connect.dll", true},
    {"nully", true},
    {"x.nul", true},
    {"a b/c d.txt", true},
    {"\xc5\xbc\xc3\xb3\xc5\x82w.txt", true},
    // empty and dot
    {"", false},
    {".", false},
    {"./", false},
    {"a/..", false},
    // climbing out
    {"../x.dll", false},
    {"a/../../x.dll", false},
    {"..\\x.dll", false},
    {"..", false},
    {"..foo/x", false},
    {"a/b../c", false},
    {"a/./../../b", false},
    // drives, rooted and network paths
    {"C:/x", false},
    {"c:\\x", false},
    {"C:x", false},
    {"/x", false},
    {"\\x", false},
    {"\\\\server\\share\\x", false},
    {"//server/share/x", false},
    {"\\\\?\\C:\\x", false},
    {"\\\\.\\NUL", false},
    // colons
    {"a:b", false},
    {"file.txt:stream", false},
    // device names, any element, any letter case
    {"CON", false},
    {"dir/nul", false},
    {"lpt1/x", false},
    {"PRN", false},
    {"aux", false},
    {"COM1", false},
    {"com9/x", false},
    {"LPT9", false},
    {"com\xc2\xb9", false},
    {"LPT\xc2\xb2/x", false},
    {"a/COM\xc2\xb3", false},
    {"CONIN$", false},
    {"conout$", false},
    // trailing blanks and extensions still name the device
    {"con ", false},
    {"nul.txt", false},
    {"dir/Nul.tar.gz", false},
    {"aux .log", false},
    {"CON.", false},
    // names no Windows folder holds (refused on Linux too: the manifest is shared)
    {"a\x01b", false},
    {"dir/tab\tname", false},
    {"new\nline", false},
    {"\x1f", false},
    {"a<b", false},
    {"a>b", false},
    {"a|b", false},
    {"what?.txt", false},
    {"*.pak", false},
    {"say \"hi\"", false},
    {"dir/x?/y", false},
    {"trailing.", false},
    {"blank ", false},
    {"dir./x", false},
    {"dir /x", false},
    {"a/b.", false},
    // ...and what both hold
    {"x\x7f", true},
    {" leading", true},
    {".hidden", true},
    {"a.b.c", true},
    {"[brackets] & 'quotes' #1 %20 + =;,", true},
};
// clang-format on

TEST(IsSafeRelativePath, FollowsTheWindowsRulesOnEveryOS) {
  // The quotes around the path in the message make leading or trailing blanks visible.
  for (const auto& c : kPathCases) {
    EXPECT_EQ(isSafeRelativePath(c.path), c.safe) << '"' << c.path << '"';
  }
}

TEST(IsSafeRelativePath, RefusesANameLongerThanAnyFileSystemTakes) {
  // 255 bytes is the longest element accepted; one byte more in any element, first, middle or
  // last, is refused.
  const std::string longest(255, 'n');
  EXPECT_TRUE(isSafeRelativePath(longest));
  EXPECT_TRUE(isSafeRelativePath("dir/" + longest + "/" + longest));
  EXPECT_FALSE(isSafeRelativePath(longest + "n"));
  EXPECT_FALSE(isSafeRelativePath("dir/" + longest + "n/x"));
  // A million-byte element is refused by the same per-element length limit.
  EXPECT_FALSE(isSafeRelativePath("dir\\" + std::string(1'000'000, 'a')));
}

TEST(IsSafeRelativePath, RefusesAnEmbeddedNul) {
  // The explicit length keeps the NUL and the ".txt" after it inside the view; a plain char
  // pointer would end the string at the NUL.
  EXPECT_FALSE(isSafeRelativePath(std::string_view("x.dll\0.txt", 10)));
}

struct SkipCase {
  const char* path;
  bool skip;
};
// Only the last element decides: after trailing separators are dropped, a path is skipped when
// that element begins with a dot, so ".cache/file.txt" is kept and "data/.x/" is skipped.
constexpr SkipCase kSkipCases[] = {
    {".gitignore", true},     {"data/.hidden", true}, {"data\\.hidden", true}, {".cache/file.txt", false},
    {"data/file.txt", false}, {"data/.x/", true},     {"", false},             {"a.b", false},
};

TEST(Skippable, LooksAtTheLastElementOnly) {
  for (const auto& c : kSkipCases) {
    EXPECT_EQ(skippable(c.path), c.skip) << c.path;
  }
}

// want is the exact url expected from the base, the relative path and the default root.
struct UrlCase {
  const char* base;
  const char* rel;
  const char* root;
  const char* want;
};
constexpr UrlCase kUrlCases[] = {
    {"https://cdn.example/x", "a.pak", "https://game/client/files/", "https://game/client/files/a.pak"},
    {"", "/data//a.pak", "https://game/client/files/", "https://game/client/files/data//a.pak"},
    {"", "//a.pak", "https://game/client/files///", "https://game/client/files/a.pak"},
    // the path is a file name: everything but unreserved characters and "/" is encoded
    {"", "dir\\a b.pak", "http://h/", "http://h/dir%5Ca%20b.pak"},
    {"", "Vellari Tarnwick", "http://h/", "http://h/Vellari%20Tarnwick"},
    {"", "x#y.txt", "http://h/", "http://h/x%23y.txt"},
    {"", "100%/a?b=c.txt", "http://h/", "http://h/100%25/a%3Fb%3Dc.txt"},
    {"", "dane/zażółć.pak", "http://h/", "http://h/dane/za%C5%BC%C3%B3%C5%82%C4%87.pak"},
    // a root given by the server keeps its form; only a blank in it is encoded
    {"https://cdn.example/a b/%7E?", "a.pak", "", "https://cdn.example/a%20b/%7E?/a.pak"},
    // the root must begin with lower-case "http"; otherwise the base address serves
    {"https://cdn.example/base/", "a.pak", "HTTPS://game/", "https://cdn.example/base/a.pak"},
    {"https://cdn.example", "a.pak", "htt", "https://cdn.example/a.pak"},
    {"", "a.pak", "ftp://x/", "/a.pak"},
    {"https://cdn.example", "a.pak", "httpx", "httpx/a.pak"},
};

TEST(BuildFileURL, JoinsRootAndPathWithOneSlash) {
  for (const auto& c : kUrlCases) {
    EXPECT_EQ(buildFileURL(c.base, c.rel, c.root), c.want) << c.rel;
  }
}

TEST(LocalPath, JoinsWithTheOSSeparatorAndCleans) {
  struct Case {
    const char* dir;
    const char* rel;
    const char* want;
  };
  // Paths with mixed separators, "..", or doubled or trailing slashes are cleaned along with the
  // folder; an install folder of "" or "." adds nothing before the path, and "/" adds only the
  // root separator.
  const Case cases[] = {
      {"/games/client", "data\\sub/a.pak", "/games/client/data/sub/a.pak"},
      {"/games/client", "a/../x.dll", "/games/client/x.dll"},
      {"/games/client/", ".\\x", "/games/client/x"},
      {"/games/client/", "x", "/games/client/x"},
      {"/games//client/./", "d/x", "/games/client/d/x"},
      {"games/../client", "x", "client/x"},
      {"", "d\\x", "d/x"},
      {".", "x", "x"},
      {"/", "x", "/x"},
      {"/games/client", "d//x", "/games/client/d/x"},
      {"/games/client", "d/x/", "/games/client/d/x"},
  };
  for (const auto& c : cases) {
    // The same rules with the OS separator: "\\" on Windows.
    std::string want = c.want;
    std::replace(want.begin(), want.end(), '/', path::kSeparator);
    EXPECT_EQ(localPath(c.dir, c.rel), want) << c.dir << " + " << c.rel;
    // A LocalPaths built once must give what localPath gives for the same folder and path.
    EXPECT_EQ(LocalPaths(c.dir)(c.rel), want) << c.dir << " + " << c.rel;
  }
}

}  // namespace
}  // namespace tarnwick::updater
