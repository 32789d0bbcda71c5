#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"

// Authenticode checks of programs the launcher runs on the player's behalf.
namespace tarnwick::authenticode {

// Whether a certificate's subject name (its simple display name) is
// Microsoft's code-signing publisher.
bool isMicrosoftPublisher(std::string_view subject);

// The file's embedded Authenticode signature verified by the system
// (WinVerifyTrust: a trusted chain, an untampered file; no network look-up of
// revocation) and signed by Microsoft. The error says which part failed.
Status verifyMicrosoftSigned(const std::string& file);

}  // namespace tarnwick::authenticode
