/*
 * Turns the manifest's signature field into a minisign signature and checks a downloaded package
 * against its offer before it may replace the executable. verify_update_file checks three things
 * in order: the offered version is newer, the file's signature verifies under the key, and the
 * signed trusted comment names exactly the offered version and target. install_update_file runs
 * that same check and only then calls the staged file's replace_target, so a package that fails
 * any step is not put in place. Failures from these checks and from the replace step are thrown as
 * UpdaterError.
 */
#include "plugins/updater_install.hpp"

#include <sodium.h>

#include <vector>

#include "plugins/updater_version.hpp"

namespace lumora {

platform::MinisignSignature decode_update_signature(std::string_view field) {
  std::string text;
  if (field.starts_with("untrusted comment:")) {
    text = std::string(field);
  } else {
    if (sodium_init() < 0) throw UpdaterError("the cryptography library cannot start");
    // Base64 gives three bytes per four characters, and the extra three bytes leave room for a
    // final partial group; for example, ten characters give room for nine bytes.
    std::vector<unsigned char> raw(field.size() / 4 * 3 + 3);
    std::size_t size = 0;
    const char* end = nullptr;
    // Line breaks inside the text are skipped, and the end check rejects anything left after the
    // decoded Base64, so trailing text is not ignored.
    if (field.empty() ||
        sodium_base642bin(raw.data(), raw.size(), field.data(), field.size(), "\r\n", &size, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != field.data() + field.size()) {
      throw UpdaterError("the update signature is not Base64 of a signature file");
    }
    text.assign(reinterpret_cast<const char*>(raw.data()), size);
  }
  try {
    return platform::parse_minisign_signature(text);
  } catch (const std::invalid_argument& e) {
    throw UpdaterError(std::string("the update signature is malformed: ") + e.what());
  }
}

std::string update_trusted_comment(std::string_view version, std::string_view target) {
  return "lumora-chat " + std::string(version) + " " + std::string(target);
}

void verify_update_file(const UpdateOffer& offer, const std::string& path,
                        const platform::MinisignPublicKey& key, std::string_view running_version,
                        std::string_view target) {
  // The manifest decides what is offered, but an older or equal release is never put in place of
  // the running one, whatever reaches this point.
  auto offered = SemanticVersion::parse(offer.version);
  auto running = SemanticVersion::parse(running_version);
  // A version that does not parse, on either side, counts as not newer and is refused the same
  // way.
  if (!offered || !running || !(*offered > *running)) {
    throw UpdaterError("version " + offer.version + " is not newer than the running version " +
                       std::string(running_version));
  }
  auto signature = decode_update_signature(offer.signature);
  try {
    platform::verify_minisign_file(key, signature, path);
  } catch (const platform::MinisignError& e) {
    throw UpdaterError(std::string("the update package failed verification: ") + e.what());
  }
  // Checked only once the comment is known to be signed: an older release, validly signed, offered
  // under a newer version by whoever serves the manifest is refused here.
  if (signature.trusted_comment != update_trusted_comment(offer.version, target)) {
    throw UpdaterError("the update package is signed for \"" + signature.trusted_comment +
                       "\", not for version " + offer.version + " on " + std::string(target));
  }
}

void install_update_file(const UpdateOffer& offer, platform::StagedFile& package,
                         const platform::MinisignPublicKey& key, std::string_view running_version,
                         std::string_view target) {
  verify_update_file(offer, package.path(), key, running_version, target);
  try {
    package.replace_target();
  } catch (const std::exception& e) {
    throw UpdaterError(std::string("the update could not be installed: ") + e.what());
  }
}

}  // namespace lumora
