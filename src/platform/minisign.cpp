/*
 * Reads minisign public keys and signature files and checks data or a file against them with
 * libsodium's Ed25519 and BLAKE2b. Parsing strips line ends, drops trailing blank lines, decodes
 * each Base64 line strictly and copies fixed byte ranges into the key and signature structs after
 * checking sizes and the two-letter algorithm tag. Verification always runs in the same order: key
 * id, then the signature over the data or its 64-byte hash, then the global signature over the
 * signature and trusted comment. Each failure throws MinisignError. The file variant hashes in 64
 * KiB pieces and so accepts only prehashed signatures.
 */
#include "platform/minisign.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

namespace lumora::platform {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Initialises libsodium once per process through a function-local static; when that failed, every
// later call throws here instead of reaching the library.
void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw MinisignError("the cryptography library cannot start");
}

// Strict standard Base64 (padding required, nothing ignored); nothing when the text is not.
std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
  ensure_sodium();
  // Padding is required, so the length is a multiple of four, and the buffer gets three bytes per
  // four characters: a 100-character signature line gets 75 bytes and shrinks to the 74 that
  // sodium reports.
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::vector<unsigned char> out(text.size() / 4 * 3);
  std::size_t size = 0;
  const char* end = nullptr;
  // The end check rejects text that decodes only in part, such as valid Base64 followed by a stray
  // character.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &size, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

std::string_view trim_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

std::string_view trim_space_end(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  return line;
}

// Splits on newlines and strips CR from each piece, so CRLF files parse too; blank lines in the
// middle are kept and make the line-count checks fail.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    lines.push_back(trim_line_end(text.substr(0, nl)));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  // Blank lines at the end (a final newline, an editor's extra line) mean nothing.
  while (!lines.empty() && trim_space_end(lines.back()).empty()) lines.pop_back();
  return lines;
}

}  // namespace

MinisignPublicKey parse_minisign_pubkey(const std::string& base64_file) {
  auto file = base64_decode(base64_file);
  if (!file) throw std::invalid_argument("the public key is not standard Base64");
  auto lines =
      split_lines(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
  // Exactly two lines remain after trailing blanks are dropped: the comment, then the key line.
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    throw std::invalid_argument("public key file without an untrusted comment line");
  }
  auto raw = base64_decode(trim_space_end(lines[1]));
  // 42 bytes: the 2-byte tag, the key id at offsets 2 to 9 and the 32-byte key at 10 to 41.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    throw std::invalid_argument("not an Ed25519 minisign public key");
  }
  MinisignPublicKey key;
  std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), key.key.begin());
  return key;
}

MinisignSignature parse_minisign_signature(std::string_view file_text) {
  auto lines = split_lines(file_text);
  if (lines.size() != 4) throw std::invalid_argument("a signature file has four lines");
  if (!lines[0].starts_with(kUntrustedPrefix)) {
    throw std::invalid_argument("the signature has no untrusted comment line");
  }
  auto raw = base64_decode(trim_space_end(lines[1]));
  // 74 bytes: 2-byte tag, 8-byte key id, 64-byte Ed25519 signature.
  if (!raw || raw->size() != 74) throw std::invalid_argument("the signature line is malformed");
  MinisignSignature sig;
  if ((*raw)[0] == 'E' && (*raw)[1] == 'd') {
    sig.algorithm = MinisignSignature::Algorithm::Legacy;
  } else if ((*raw)[0] == 'E' && (*raw)[1] == 'D') {
    sig.algorithm = MinisignSignature::Algorithm::Prehashed;
  } else {
    throw std::invalid_argument("the signature uses an unknown algorithm");
  }
  std::copy(raw->begin() + 2, raw->begin() + 10, sig.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), sig.signature.begin());
  if (!lines[2].starts_with(kTrustedPrefix)) {
    throw std::invalid_argument("the signature has no trusted comment line");
  }
  // Only line ends were trimmed from this line, so trailing spaces stay in the comment; the global
  // signature is checked over exactly these bytes.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = base64_decode(trim_space_end(lines[3]));
  // A 64-byte Ed25519 signature with no tag or key id.
  if (!global || global->size() != 64) {
    throw std::invalid_argument("the global signature is malformed");
  }
  std::copy(global->begin(), global->end(), sig.global_signature.begin());
  return sig;
}

namespace {

// Comparing key ids first gives a signature from another key its own message rather than a plain
// mismatch; ensure_sodium here runs before every verification path.
void check_key(const MinisignPublicKey& key, const MinisignSignature& signature) {
  ensure_sodium();
  if (signature.key_id != key.key_id) {
    throw MinisignError("the signature was made with another key");
  }
}

void check_prehashed(const MinisignPublicKey& key, const MinisignSignature& signature,
                     const std::array<unsigned char, crypto_generichash_BYTES_MAX>& digest) {
  if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(),
                                  key.key.data()) != 0) {
    throw MinisignError("the signature does not match the file");
  }
}

// The trusted comment is only worth anything together with its own signature.
void check_global(const MinisignPublicKey& key, const MinisignSignature& signature) {
  // The signed message is the 64-byte signature followed by the comment bytes, so a 10-byte
  // comment gives a 74-byte message.
  std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0) {
    throw MinisignError("the trusted comment's signature does not match");
  }
}

}  // namespace

void verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                     std::span<const std::uint8_t> data) {
  check_key(key, signature);
  if (signature.algorithm == MinisignSignature::Algorithm::Prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    // Unkeyed BLAKE2b with the 64-byte output, the same digest the file path builds piece by
    // piece.
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    check_prehashed(key, signature, digest);
  } else if (crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(),
                                         key.key.data()) != 0) {
    throw MinisignError("the signature does not match the file");
  }
  // Checked last, only once the data signature held.
  check_global(key, signature);
}

void verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                          const std::string& path) {
  check_key(key, signature);
  // Refused before the file is even opened.
  if (signature.algorithm != MinisignSignature::Algorithm::Prehashed) {
    throw MinisignError("only a prehashed signature can be checked from a file");
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw MinisignError("cannot read " + path + ": " + std::strerror(errno));
  crypto_generichash_state state;
  // Same unkeyed 64-byte setup as the one-shot hash in verify_minisign, so both paths give equal
  // digests for equal bytes.
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<unsigned char> buffer(64 * 1024);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // An interrupted read is retried; any other error closes the descriptor before throwing.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      throw MinisignError("cannot read " + path + ": " + std::strerror(error));
    }
    if (n == 0) break;
    crypto_generichash_update(&state, buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  check_prehashed(key, signature, digest);
  check_global(key, signature);
}

}  // namespace lumora::platform
