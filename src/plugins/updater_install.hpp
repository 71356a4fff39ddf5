#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "platform/minisign.hpp"
#include "plugins/updater_manifest.hpp"

namespace lumora {

// The manifest's `signature`: Base64 of the minisign signature file (as the public key is
// configured), or the file's text itself. Throws UpdaterError when it is neither.
platform::MinisignSignature decode_update_signature(std::string_view field);

// Throws UpdaterError unless the offered version is above `running_version` and the package
// carries a valid signature, by `key`, in the offer.
void verify_update_package(const UpdateOffer& offer, std::span<const std::uint8_t> package,
                           const platform::MinisignPublicKey& key,
                           std::string_view running_version);

// Verifies the package as above and only then puts it in place of `executable` in one atomic
// step. Throws UpdaterError; on any failure the executable is left as it was.
void install_update_package(const UpdateOffer& offer, std::span<const std::uint8_t> package,
                            const platform::MinisignPublicKey& key,
                            std::string_view running_version,
                            const std::filesystem::path& executable);

}  // namespace lumora
