#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

namespace lumora::platform {

// Per-user directories of a program, named after its identifier (created on demand, 0700).
std::filesystem::path config_dir(std::string_view identifier);
std::filesystem::path data_dir(std::string_view identifier);
std::filesystem::path cache_dir(std::string_view identifier);

// The directory for the program's sockets: $XDG_RUNTIME_DIR, else a private per-user directory
// under the temporary directory named after the identifier. Nothing when no safe directory can be
// had.
std::optional<std::filesystem::path> runtime_dir(std::string_view identifier);

}  // namespace lumora::platform
