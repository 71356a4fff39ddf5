#pragma once
#include <string_view>

#include "build_settings.hpp"

namespace lumora::config {

inline constexpr std::string_view kProductName = "Lumora Chat";
inline constexpr std::string_view kVersion = build_settings::kVersion;
// Also the keychain service name and the name of the per-user configuration directory.
inline constexpr std::string_view kIdentifier = "kr.lumora.desktopchat";
inline constexpr std::string_view kPackageName = kProductName;
// The .desktop file the OS knows the program by (launcher badge, URL scheme handler).
inline constexpr std::string_view kDesktopEntry = "kr.lumora.desktopchat.desktop";
inline constexpr std::string_view kDeepLinkScheme = "lumora";
// The internal origin the UI bundle is served from ("lumora" itself is the deep-link scheme).
inline constexpr std::string_view kAppScheme = "lumora-app";
inline constexpr std::string_view kAppOrigin = "lumora-app://localhost";

}  // namespace lumora::config
