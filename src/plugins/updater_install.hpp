#pragma once
#include <string>
#include <string_view>

#include "platform/atomic_file_replace.hpp"
#include "platform/minisign.hpp"
#include "plugins/updater_manifest.hpp"

namespace lumora {

// The manifest's `signature`: Base64 of the minisign signature file (as the public key is
// configured), or the file's text itself. Throws UpdaterError when it is neither.
platform::MinisignSignature decode_update_signature(std::string_view field);

// What the release tool signs as the trusted comment of a package: "lumora-chat <version>
// <platform>".
std::string update_trusted_comment(std::string_view version, std::string_view target);

// Throws UpdaterError unless the offered version is above `running_version` and the file at
// `path` carries a valid prehashed signature, by `key`, whose signed trusted comment names exactly
// the offered version and `target`: the manifest is not signed, so only that comment ties these
// bytes to the version they are offered as.
void verify_update_file(const UpdateOffer& offer, const std::string& path,
                        const platform::MinisignPublicKey& key, std::string_view running_version,
                        std::string_view target = kUpdateTarget);

// Verifies the staged package as above and only then puts it in place of the file it was staged
// beside, in one atomic step. Throws UpdaterError; on any failure that file is left as it was.
void install_update_file(const UpdateOffer& offer, platform::StagedFile& package,
                         const platform::MinisignPublicKey& key, std::string_view running_version,
                         std::string_view target = kUpdateTarget);

}  // namespace lumora
