#pragma once

#include <cstddef>

namespace alwayson {

// The link between the application and the helper: method names and parameter forms.
// Each request gets exactly one reply.
//
//   helperVersionWithCompletionHandler:               {}                  → {"version": text}
//   setKillSwitchStateWithIsEnabled:completion:       {"isEnabled": bool} → {"success": bool}
//   updateKillSwitchAllowedWithIps:completion:        {"ips": [text]}     → {"success": bool}
//   pauseKillSwitchForInterval:completion:            {"interval": number}→ {"success": bool}
//   unpauseKillSwitchWithCompletion:                  {}                  → {"success": bool}
//   getKillSwitchStatusWithCompletion:                {}                  → {"status": {…}}
//   getPredefinedConfigurationDataWithCompletion:     {}                  → {"data": Base64 text or null}
// and from the helper to every connected application, one way:
//   killSwitchStatusUpdated:                          {"status": {…}}
namespace wire {
inline constexpr const char* helperVersion = "helperVersionWithCompletionHandler:";
inline constexpr const char* setKillSwitchState = "setKillSwitchStateWithIsEnabled:completion:";
inline constexpr const char* updateKillSwitchAllowed = "updateKillSwitchAllowedWithIps:completion:";
inline constexpr const char* pauseKillSwitch = "pauseKillSwitchForInterval:completion:";
inline constexpr const char* unpauseKillSwitch = "unpauseKillSwitchWithCompletion:";
inline constexpr const char* getKillSwitchStatus = "getKillSwitchStatusWithCompletion:";
inline constexpr const char* getPredefinedConfigurationData = "getPredefinedConfigurationDataWithCompletion:";
inline constexpr const char* killSwitchStatusUpdated = "killSwitchStatusUpdated:";

// Bounds the helper puts on what a caller sends.
inline constexpr std::size_t maximumAllowedIps = 10000;
} // namespace wire

} // namespace alwayson
