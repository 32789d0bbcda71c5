// The Apps entry's version after a self-update: only the entry of the
// launcher's own folder changes, and only to the new executable's version.
// Under wine the prefix's HKCU stands in for the player's; a versioned
// system file (kernel32.dll: wine's notepad.exe carries no version) stands
// in for the new launcher.

#include "platform/apps_entry.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "platform/windows/win32.hpp"

namespace tarnwick::appsentry {
namespace {

class AppsEntry : public ::testing::Test {
 protected:
  void SetUp() override { drop(); }
  void TearDown() override { drop(); }

  // ctest runs these tests side by side in one wine prefix: each has an entry of its own.
  static std::string testKey() {
    return std::string(kUninstallKey) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  static Result<bool> record(const std::string& exe) { return recordVersion(exe, testKey()); }
  static void drop() { ::RegDeleteTreeW(HKEY_CURRENT_USER, win32::widen(testKey()).c_str()); }
  static void write(const wchar_t* name, const std::string& value) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, win32::widen(testKey()).c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::wstring w = win32::widen(value);
    ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                     static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
  }
  static std::string read(const wchar_t* name) {
    wchar_t buf[256];
    DWORD bytes = sizeof(buf);
    if (::RegGetValueW(HKEY_CURRENT_USER, win32::widen(testKey()).c_str(), name, RRF_RT_REG_SZ, nullptr, buf,
                       &bytes) != ERROR_SUCCESS)
      return "";
    return win32::narrow(buf);
  }
  static std::string system32() {
    wchar_t dir[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
    return win32::narrow(std::wstring_view(dir, n));
  }
};

TEST_F(AppsEntry, WithoutAnEntryNothingIsWritten) {
  auto r = record(system32() + "\\notepad.exe");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_FALSE(*r);
  EXPECT_EQ(read(L"DisplayVersion"), "");
}

TEST_F(AppsEntry, TheEntryOfAnotherFolderKeepsItsVersion) {
  write(L"InstallLocation", R"(C:\Users\player\AppData\Local\Programs\Vellari Tarnwick Launcher)");
  write(L"DisplayVersion", "0.1.0");
  auto r = record(system32() + "\\notepad.exe");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_FALSE(*r);
  EXPECT_EQ(read(L"DisplayVersion"), "0.1.0");
}

TEST_F(AppsEntry, TheEntryOfThisFolderTakesTheNewExecutablesVersion) {
  // Written by the installer with a trailing separator and in another case:
  // Windows' folder names are the same regardless.
  std::string location = system32() + "\\";
  for (auto& c : location) c = static_cast<char>(::toupper(static_cast<unsigned char>(c)));
  write(L"InstallLocation", location);
  write(L"DisplayVersion", "0.1.0");
  auto r = record(system32() + "\\kernel32.dll");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_TRUE(*r);
  const std::string version = read(L"DisplayVersion");
  EXPECT_TRUE(std::regex_match(version, std::regex(R"(\d+\.\d+\.\d+)"))) << version;
  EXPECT_NE(version, "0.1.0");
}

TEST_F(AppsEntry, AnExecutableWithoutVersionIsAnErrorAndChangesNothing) {
  wchar_t self[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::string exe = win32::narrow(std::wstring_view(self, n));
  write(L"InstallLocation", exe.substr(0, exe.find_last_of('\\')));
  write(L"DisplayVersion", "0.1.0");
  auto r = record(exe);
  EXPECT_FALSE(r);
  EXPECT_EQ(read(L"DisplayVersion"), "0.1.0");
}

}  // namespace
}  // namespace tarnwick::appsentry
