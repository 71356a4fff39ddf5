#pragma once
#include <cstdint>
#include <filesystem>
#include <span>

namespace lumora::platform {

// Puts `contents` in place of the regular file at `target` (a symbolic link is followed, so the
// file it names is replaced) in one step: a temporary file in the same directory is written,
// flushed to disk and given the old file's mode and owner, then renamed over the old one. Readers
// see either the old file or the new one, never a mix, and a running program keeps its old image.
// Any failure leaves the old file as it was and the temporary file removed, and throws
// std::system_error (std::invalid_argument when the target is not a regular file).
void replace_file_atomically(const std::filesystem::path& target,
                             std::span<const std::uint8_t> contents);

}  // namespace lumora::platform
