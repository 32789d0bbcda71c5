/*
 * Verifies a file's Authenticode signature with WinVerifyTrust and then requires the signer
 * certificate's simple display name to be exactly "Microsoft Corporation". The trust state opened
 * by the verify call is closed by a second call before either result is reported.
 */
#include "platform/windows/authenticode.hpp"

#include "platform/windows/win32.hpp"

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

namespace tarnwick::authenticode {

bool isMicrosoftPublisher(std::string_view subject) { return subject == "Microsoft Corporation"; }

Status verifyMicrosoftSigned(const std::string& file) {
  const std::wstring path = win32::filePath(file);
  WINTRUST_FILE_INFO info{};
  info.cbStruct = sizeof info;
  info.pcwszFilePath = path.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &info;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  // INVALID_HANDLE_VALUE as the window means no interaction with the user; cache-only retrieval
  // keeps chain building off the network.
  const LONG verdict = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  std::string signer;
  if (verdict == ERROR_SUCCESS) {
    if (CRYPT_PROVIDER_DATA* provider = ::WTHelperProvDataFromStateData(data.hWVTStateData)) {
      CRYPT_PROVIDER_SGNR* s = ::WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
      // Element 0 of the signer's chain is the signing certificate itself, whose name is taken.
      if (s && s->csCertChain > 0 && s->pasCertChain && s->pasCertChain[0].pCert) {
        wchar_t name[256] = {};
        const DWORD n = ::CertGetNameStringW(s->pasCertChain[0].pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr,
                                             name, static_cast<DWORD>(std::size(name)));
        // The count includes the terminating NUL, hence n - 1; a count of 1 is an empty name,
        // which leaves signer empty and fails the publisher check.
        if (n > 1) signer = win32::narrow(std::wstring_view(name, n - 1));
      }
    }
  }
  // The close runs whatever the verdict was, so the state data held since the verify call is
  // released before returning.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  if (verdict != ERROR_SUCCESS) {
    return failf("{}: signature not trusted (0x{:08X})", file, static_cast<unsigned long>(verdict));
  }
  if (!isMicrosoftPublisher(signer)) return failf("{}: signed by \"{}\", not by Microsoft", file, signer);
  return {};
}

}  // namespace tarnwick::authenticode
