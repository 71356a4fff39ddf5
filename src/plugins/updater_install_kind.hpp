#pragma once
#include <filesystem>
#include <string_view>

namespace lumora {

// How the program was installed, as far as updating it is concerned. A program in a folder the
// member cannot write came from the system's package manager (or an administrator), and only
// that can replace it: downloading a package there would fail at every launch.
enum class InstallKind { User, System };

InstallKind install_kind(const std::filesystem::path& executable);

// "user" or "system", as the page reads it in the check's answer.
std::string_view install_kind_name(InstallKind kind);

}  // namespace lumora
