#pragma once
#include <array>
#include <string>
#include <vector>

#include "plugins/pending_plugin.hpp"

namespace lumora {

// A minisign public key: algorithm "Ed", 8-byte key id, 32-byte Ed25519 key.
struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// Parses the configured "pubkey": Base64 of the two-line public-key file (untrusted comment,
// then the Base64 key line). Throws std::invalid_argument when it is not one.
MinisignPublicKey parse_minisign_pubkey(const std::string& base64_file);

// "updater": signed update packages from the configured manifest endpoints.
class UpdaterPlugin final : public PendingPlugin {
 public:
  std::string_view name() const override { return "updater"; }
  void setup(App& app) override;

 private:
  std::vector<std::string> endpoints_;
  MinisignPublicKey pubkey_;
};

}  // namespace lumora
