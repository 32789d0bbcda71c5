/*
 * Updates the user's Apps entry version after a self-update. recordVersion opens the given key
 * under HKCU, checks that its InstallLocation names the folder holding exePath, reads the product
 * version from that executable's version resource and writes it as DisplayVersion. A missing key,
 * a non-string location or a different folder returns false with nothing written; registry and
 * version-resource failures are errors.
 */
#include "platform/apps_entry.hpp"

#include <fmt/format.h>

#include <vector>

#include "platform/path.hpp"
#include "platform/windows/win32.hpp"

namespace tarnwick::appsentry {

namespace {

// Owns one registry key handle and closes it when it goes out of scope, on every return path;
// out() lets RegOpenKeyExW fill it in place.
class Key {
 public:
  ~Key() {
    if (h_) ::RegCloseKey(h_);
  }
  HKEY* out() { return &h_; }
  HKEY get() const { return h_; }

 private:
  HKEY h_ = nullptr;
};

// "major.minor.patch" from the executable's fixed version information, the
// form the installer writes (the fourth number is always 0).
Result<std::string> productVersion(const std::string& exePath) {
  const std::wstring wide = win32::filePath(exePath);
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(wide.c_str(), &ignored);
  if (size == 0) return fail(win32::lastError("version of " + exePath));
  std::vector<char> block(size);
  if (!::GetFileVersionInfoW(wide.c_str(), 0, size, block.data()))
    return fail(win32::lastError("version of " + exePath));
  VS_FIXEDFILEINFO* info = nullptr;
  UINT len = 0;
  // "\\" asks for the root VS_FIXEDFILEINFO block; the length check makes sure the whole structure
  // is present before its fields are read.
  if (!::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &len) || len < sizeof(*info))
    return failf("version of {}: no fixed version information", exePath);
  // The MS word holds major in its high half and minor in its low half; the LS high half is patch.
  // MS 0x00020005 and LS 0x00010000 give "2.5.1".
  return fmt::format("{}.{}.{}", HIWORD(info->dwProductVersionMS), LOWORD(info->dwProductVersionMS),
                     HIWORD(info->dwProductVersionLS));
}

// Folder names compared as Windows does: without regard to case, trailing
// separators ignored.
bool sameFolder(const std::string& a, const std::string& b) {
  const std::wstring wa = win32::widen(path::clean(a)), wb = win32::widen(path::clean(b));
  // The final TRUE makes the ordinal comparison ignore case.
  return ::CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(), static_cast<int>(wb.size()),
                                TRUE) == CSTR_EQUAL;
}

}  // namespace

Result<bool> recordVersion(const std::string& exePath, const std::string& entry) {
  Key key;
  const std::wstring name = win32::widen(entry);
  LSTATUS st = ::RegOpenKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE, key.out());
  if (st == ERROR_FILE_NOT_FOUND) return false;
  if (st != ERROR_SUCCESS) return fail(win32::systemError(static_cast<DWORD>(st), "open the Apps entry"));

  wchar_t location[1024];
  // One wchar_t is held back so a terminator can always be written after the value, since registry
  // strings need not end in one.
  DWORD bytes = sizeof(location) - sizeof(wchar_t);
  DWORD type = 0;
  st = ::RegQueryValueExW(key.get(), L"InstallLocation", nullptr, &type, reinterpret_cast<BYTE*>(location), &bytes);
  // A missing or non-string InstallLocation means the entry is not this launcher's: false, not an
  // error.
  if (st != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  location[bytes / sizeof(wchar_t)] = L'\0';
  if (!sameFolder(win32::narrow(location), path::dir(exePath))) return false;

  auto version = productVersion(exePath);
  if (!version) return fail(version.error());
  const std::wstring value = win32::widen(*version);
  st = ::RegSetValueExW(key.get(), L"DisplayVersion", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  if (st != ERROR_SUCCESS) return fail(win32::systemError(static_cast<DWORD>(st), "set the Apps entry's version"));
  return true;
}

}  // namespace tarnwick::appsentry
