/*
 * Exercises the fs layer on Windows against the real file system, each test in a fresh ScratchDir:
 * paths beyond MAX_PATH, which paths ReadFile will open, rename replacing its target, and files
 * with the read-only attribute, which are removed or replaced only with IfReadOnly::Clear. The
 * read-only tests set attributes directly through Win32 helpers and read them back, checking that
 * a refused or failed operation leaves them as they were. The last two tests check how getEnv
 * treats empty, absent and non-ASCII variables, and that executablePath names this test binary.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/fs.hpp"
#include "platform/path.hpp"
#include "platform/strings.hpp"
#include "platform/testing/scratch.hpp"

namespace tarnwick::fs {
namespace {

using tarnwick::testing::readFile;
using tarnwick::testing::ScratchDir;

TEST(WindowsFiles, LongPathsWorkEverywhere) {
  ScratchDir dir;
  // Well past MAX_PATH (260) in all.
  std::string deep = dir.path();
  // Each pass adds a 30-letter component, 'a' through 'l', so the path grows by at least 12 × 30 =
  // 360 characters beyond the scratch folder.
  for (int i = 0; i < 12; ++i) deep = path::join({deep, std::string(30, static_cast<char>('a' + i))});
  ASSERT_GT(deep.size(), 300u);
  ASSERT_TRUE(mkdirAll(deep)) << deep;
  const std::string file = path::join({deep, "data.bin"});
  {
    auto w = WriteFile::create(file);
    ASSERT_TRUE(w) << w.error().text;
    ASSERT_TRUE(w->write("hello"));
    // Sync and close are checked one by one so that a write failure shows up here rather than as a
    // wrong size from stat.
    ASSERT_TRUE(w->sync());
    ASSERT_TRUE(w->close());
  }
  auto st = stat(file);
  ASSERT_TRUE(st) << st.error().text;
  EXPECT_EQ(st->size, 5);
  const std::string moved = path::join({deep, "moved.bin"});
  ASSERT_TRUE(rename(file, moved));
  {
    auto r = ReadFile::open(moved);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->size(), 5);
    char buf[16];
    // The 16-byte buffer is larger than the file, so a single read returns all 5 bytes.
    EXPECT_EQ(r->read(buf).value(), 5u);
  }
  ASSERT_TRUE(remove(moved));
  auto gone = stat(moved);
  ASSERT_FALSE(gone);
  // The failed stat must be a not-found error, not some other failure.
  EXPECT_TRUE(gone.error().isNotFound()) << gone.error().text;
}

TEST(WindowsFiles, OnlyARegularFileIsOpenedForReading) {
  ScratchDir dir;
  const std::string file = path::join({dir.path(), "note"});
  {
    auto made = WriteFile::create(file);
    ASSERT_TRUE(made && made->close());
  }
  EXPECT_TRUE(ReadFile::open(file));
  // A device's reads may wait forever; a folder has no bytes.
  auto device = ReadFile::open("NUL");
  ASSERT_FALSE(device);
  // The error text starts with "open" and the path exactly as it was given.
  EXPECT_EQ(device.error().text, "open NUL: not a regular file");
  EXPECT_FALSE(ReadFile::open(dir.path()));
}

TEST(WindowsFiles, RenameReplacesTheTargetInOneStep) {
  ScratchDir dir;
  tarnwick::testing::writeFile(dir / "new", "new", std::filesystem::perms::all);
  tarnwick::testing::writeFile(dir / "old", "old", std::filesystem::perms::all);
  ASSERT_TRUE(rename(dir / "new", dir / "old"));
  EXPECT_EQ(readFile(dir / "old"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / "new"));
}

DWORD attributesOf(const std::string& p) { return ::GetFileAttributesW(std::filesystem::path(p).c_str()); }
void setAttributes(const std::string& p, DWORD a) {
  ASSERT_TRUE(::SetFileAttributesW(std::filesystem::path(p).c_str(), a)) << p;
}

// A client copied from a disc: read-only, and hidden too, which must stay as it is.
TEST(WindowsFiles, AReadOnlyFileOfOursIsRemovedOnlyWhenAllowed) {
  ScratchDir dir;
  const std::string file = dir / "from-disc.pak";
  tarnwick::testing::writeFile(file, "old", std::filesystem::perms::all);
  setAttributes(file, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);

  auto refused = remove(file);
  ASSERT_FALSE(refused);
  // Without IfReadOnly::Clear, the attribute alone makes remove fail, and it reports
  // permission_denied.
  EXPECT_EQ(refused.error().code, std::errc::permission_denied) << refused.error().text;
  // wine adds the archive mark on its own.
  EXPECT_EQ(attributesOf(file) & ~DWORD{FILE_ATTRIBUTE_ARCHIVE}, DWORD{FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN});

  ASSERT_TRUE(remove(file, IfReadOnly::Clear));
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(WindowsFiles, AReadOnlyTargetOfOursIsReplaced) {
  ScratchDir dir;
  tarnwick::testing::writeFile(dir / "new", "new", std::filesystem::perms::all);
  tarnwick::testing::writeFile(dir / "old", "old", std::filesystem::perms::all);
  setAttributes(dir / "old", FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(rename(dir / "new", dir / "old", IfReadOnly::Clear));
  EXPECT_EQ(readFile(dir / "old"), "new");
  EXPECT_EQ(attributesOf(dir / "old") & FILE_ATTRIBUTE_READONLY, 0u);
}

// Only an access denial clears the mark: a file in use keeps it, and stays.
TEST(WindowsFiles, AReadOnlyFileInUseKeepsItsMark) {
  ScratchDir dir;
  const std::string file = dir / "in-use.pak";
  tarnwick::testing::writeFile(file, "old", std::filesystem::perms::all);
  setAttributes(file, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
  // The handle shares reading only, so deletion is refused because the file is open, not because
  // of its attribute.
  HANDLE h = ::CreateFileW(std::filesystem::path(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(remove(file, IfReadOnly::Clear));
  ::CloseHandle(h);
  EXPECT_EQ(readFile(file), "old");
  // Both attributes are exactly as set before the failed remove.
  EXPECT_EQ(attributesOf(file), DWORD{FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE});
  setAttributes(file, FILE_ATTRIBUTE_NORMAL);  // so the scratch folder can go
}

TEST(WindowsFiles, EnvironmentTellsEmptyFromAbsent) {
  ::_putenv_s("TARNWICK_FS_EMPTY", "");  // the C runtime removes it
  EXPECT_FALSE(getEnv("TARNWICK_FS_EMPTY"));
  ::SetEnvironmentVariableW(L"TARNWICK_FS_EMPTY", L"");
  // SetEnvironmentVariableW, unlike the C runtime call, keeps a variable with an empty value,
  // which getEnv must report as present and empty.
  EXPECT_EQ(getEnv("TARNWICK_FS_EMPTY"), std::optional<std::string>(""));
  ::SetEnvironmentVariableW(L"TARNWICK_FS_EMPTY", L"gr\u00fc\u00df");
  // A value set as UTF-16 comes back from getEnv as its UTF-8 bytes.
  EXPECT_EQ(getEnv("TARNWICK_FS_EMPTY"), std::optional<std::string>("gr\xc3\xbc\xc3\x9f"));
  ::SetEnvironmentVariableW(L"TARNWICK_FS_EMPTY", nullptr);
}

TEST(WindowsFiles, ExecutablePathIsTheRunningProgram) {
  auto p = executablePath();
  ASSERT_TRUE(p) << p.error().text;
  EXPECT_TRUE(p->ends_with("platform_process_test.exe")) << *p;
  auto resolved = resolveLinks(*p);
  ASSERT_TRUE(resolved) << resolved.error().text;
  // The comparison ignores ASCII case, so a resolved path that differs from the original only in
  // letter case still counts as the same.
  EXPECT_TRUE(text::equalsIgnoreCaseAscii(*resolved, *p)) << *resolved;
}

}  // namespace
}  // namespace tarnwick::fs
