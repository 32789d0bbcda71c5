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
  for (int i = 0; i < 12; ++i) deep = path::join({deep, std::string(30, static_cast<char>('a' + i))});
  ASSERT_GT(deep.size(), 300u);
  ASSERT_TRUE(mkdirAll(deep)) << deep;
  const std::string file = path::join({deep, "data.bin"});
  {
    auto w = WriteFile::create(file);
    ASSERT_TRUE(w) << w.error().text;
    ASSERT_TRUE(w->write("hello"));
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
    char buf[16];
    EXPECT_EQ(r->read(buf).value(), 5u);
  }
  ASSERT_TRUE(remove(moved));
  auto gone = stat(moved);
  ASSERT_FALSE(gone);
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

TEST(WindowsFiles, EnvironmentTellsEmptyFromAbsent) {
  ::_putenv_s("TARNWICK_FS_EMPTY", "");  // the C runtime removes it
  EXPECT_FALSE(getEnv("TARNWICK_FS_EMPTY"));
  ::SetEnvironmentVariableW(L"TARNWICK_FS_EMPTY", L"");
  EXPECT_EQ(getEnv("TARNWICK_FS_EMPTY"), std::optional<std::string>(""));
  ::SetEnvironmentVariableW(L"TARNWICK_FS_EMPTY", L"gr\u00fc\u00df");
  EXPECT_EQ(getEnv("TARNWICK_FS_EMPTY"), std::optional<std::string>("gr\xc3\xbc\xc3\x9f"));
  ::SetEnvironmentVariableW(L"TARNWICK_FS_EMPTY", nullptr);
}

TEST(WindowsFiles, ExecutablePathIsTheRunningProgram) {
  auto p = executablePath();
  ASSERT_TRUE(p) << p.error().text;
  EXPECT_TRUE(p->ends_with("platform_process_test.exe")) << *p;
  auto resolved = resolveLinks(*p);
  ASSERT_TRUE(resolved) << resolved.error().text;
  EXPECT_TRUE(text::equalsIgnoreCaseAscii(*resolved, *p)) << *resolved;
}

}  // namespace
}  // namespace tarnwick::fs
