// Fuzzes the reading of minisign public keys and signatures, as the updater meets them in its
// settings and in the update manifest. Malformed text may only be refused with the parser's own
// error; a signature the fuzzer wrote itself must never verify; and a signature made here over the
// input, in either algorithm and either manifest form, must verify until one byte of the signed
// file or of the trusted comment changes.
#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/minisign.hpp"
#include "plugins/updater_install.hpp"

namespace minisign = lumora::platform;
using lumora::UpdaterError;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::string base64(std::span<const unsigned char> bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

std::string base64(std::string_view text) {
  return base64(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

// One fixed key for the whole run, in the configured form (Base64 of the public key file).
struct Signer {
  std::array<unsigned char, 8> key_id{1, 2, 3, 4, 5, 6, 7, 8};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
  minisign::MinisignPublicKey parsed;

  Signer() {
    if (sodium_init() < 0) std::abort();
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    seed.fill(0x5a);
    crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
    std::vector<unsigned char> raw{'E', 'd'};
    raw.insert(raw.end(), key_id.begin(), key_id.end());
    raw.insert(raw.end(), public_key.begin(), public_key.end());
    std::string file =
        "untrusted comment: minisign public key 0807060504030201\n" + base64(raw) + "\n";
    parsed = minisign::parse_minisign_pubkey(base64(file));
    check(parsed.key_id == key_id);
    check(std::equal(parsed.key.begin(), parsed.key.end(), public_key.begin()));
  }

  std::array<unsigned char, 64> sign(std::span<const unsigned char> message) const {
    std::array<unsigned char, 64> out{};
    crypto_sign_detached(out.data(), nullptr, message.data(), message.size(), secret_key.data());
    return out;
  }

  // The text of a signature file over `data`, as minisign writes it.
  std::string signature_file(std::span<const std::uint8_t> data, bool prehashed,
                             const std::string& comment) const {
    std::array<unsigned char, 64> signature{};
    if (prehashed) {
      std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
      crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
      signature = sign(digest);
    } else {
      signature = sign(data);
    }
    std::vector<unsigned char> line{
        'E', prehashed ? static_cast<unsigned char>('D') : static_cast<unsigned char>('d')};
    line.insert(line.end(), key_id.begin(), key_id.end());
    line.insert(line.end(), signature.begin(), signature.end());
    std::vector<unsigned char> global(signature.begin(), signature.end());
    global.insert(global.end(), comment.begin(), comment.end());
    return "untrusted comment: signature from minisign secret key\n" + base64(line) +
           "\ntrusted comment: " + comment + "\n" + base64(sign(global)) + "\n";
  }
};

const Signer& signer() {
  static const Signer instance;
  return instance;
}

bool verifies(const minisign::MinisignSignature& signature, std::span<const std::uint8_t> data) {
  try {
    minisign::verify_minisign(signer().parsed, signature, data);
    return true;
  } catch (const minisign::MinisignError&) {
    return false;
  }
}

// Whatever the text, the parsers refuse it with their own error or give a value.
void check_untrusted(std::string_view text, std::span<const std::uint8_t> data) {
  try {
    minisign::parse_minisign_pubkey(std::string(text));
  } catch (const std::invalid_argument&) {
  }
  try {
    auto signature = minisign::parse_minisign_signature(text);
    // The text signs itself here: a forgery, which must never pass.
    check(!verifies(signature, data));
  } catch (const std::invalid_argument&) {
  }
  try {
    auto signature = lumora::decode_update_signature(text);
    check(!verifies(signature, data));
  } catch (const UpdaterError&) {
  }
}

void check_genuine(std::span<const std::uint8_t> data, std::uint8_t mode) {
  const bool prehashed = (mode & 1) != 0;
  const bool encoded = (mode & 2) != 0;
  // The trusted comment is one line of the file; the input supplies it.
  std::string comment;
  for (std::uint8_t c : data.first(std::min<std::size_t>(data.size(), 64))) {
    if (c != '\n' && c != '\r') comment += static_cast<char>(c);
  }
  std::string file = signer().signature_file(data, prehashed, comment);
  auto signature = lumora::decode_update_signature(encoded ? base64(file) : file);
  check(signature.trusted_comment == comment);
  check(signature.algorithm == (prehashed ? minisign::MinisignSignature::Algorithm::Prehashed
                                          : minisign::MinisignSignature::Algorithm::Legacy));
  check(verifies(signature, data));

  if (!data.empty()) {
    std::vector<std::uint8_t> changed(data.begin(), data.end());
    changed[mode % changed.size()] ^= 0x01;
    check(!verifies(signature, changed));
  }
  auto other_comment = signature;
  other_comment.trusted_comment += "x";
  check(!verifies(other_comment, data));
  auto other_algorithm = signature;
  other_algorithm.algorithm = prehashed ? minisign::MinisignSignature::Algorithm::Legacy
                                        : minisign::MinisignSignature::Algorithm::Prehashed;
  check(!verifies(other_algorithm, data));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  check_untrusted(std::string_view(reinterpret_cast<const char*>(data), size), bytes);
  if (size > 0) check_genuine(bytes.subspan(1), data[0]);
  return 0;
}
