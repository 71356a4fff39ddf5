#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lumora::platform {

// A minisign public key: algorithm "Ed", 8-byte key id, 32-byte Ed25519 key.
struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// Parses Base64 of a two-line public-key file (untrusted comment, then the Base64 key line), the
// form the build configures. Throws std::invalid_argument when it is not one.
MinisignPublicKey parse_minisign_pubkey(const std::string& base64_file);

// A minisign signature file: untrusted comment, the signature line, the trusted comment and the
// global signature that covers the signature together with the trusted comment.
struct MinisignSignature {
  // "Ed": Ed25519 over the file itself; "ED": Ed25519 over the file's BLAKE2b-512 hash.
  enum class Algorithm { Legacy, Prehashed };
  Algorithm algorithm = Algorithm::Prehashed;
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

// Parses the text of a signature file. Throws std::invalid_argument when it is malformed.
MinisignSignature parse_minisign_signature(std::string_view file_text);

// Why a verification failed.
class MinisignError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Checks `data` against the signature as minisign itself does: the key id must be the key's, the
// signature must hold for the data (or its hash), and the global signature must hold for the
// signature and the trusted comment. Throws MinisignError otherwise.
void verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                     std::span<const std::uint8_t> data);

// The same for the file at `path`, read in pieces and hashed as it goes, so a file of any size
// takes a fixed amount of memory. Only a prehashed ("ED") signature can be checked that way: a
// legacy one signs the whole file at once and is refused. Throws MinisignError, also when the
// file cannot be read.
void verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                          const std::string& path);

}  // namespace lumora::platform
