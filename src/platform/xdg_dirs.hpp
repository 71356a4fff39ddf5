#pragma once
#include <filesystem>
#include <optional>

namespace lumora::platform {

// Per-user directories of the program, named after its identifier (created on demand, 0700).
std::filesystem::path config_dir();
std::filesystem::path data_dir();
std::filesystem::path cache_dir();

// The directory for the program's sockets: $XDG_RUNTIME_DIR, else a private per-user directory
// under the temporary directory. Nothing when no safe directory can be had.
std::optional<std::filesystem::path> runtime_dir();

}  // namespace lumora::platform
