#pragma once
#include <memory>
#include <string>

#include "platform/keychain.hpp"

namespace lumora {

// A keychain that can read one item ahead of time: the session token is read while the web view
// starts, and the page's first load of that item takes the answer instead of asking the keychain
// again. A save or removal of the item before that drops the early answer, so a load never sees a
// value older than a write made through this keychain.
class EarlyLoadKeychain final : public platform::Keychain {
 public:
  explicit EarlyLoadKeychain(platform::Keychain& inner) : inner_(inner) {}

  // Starts reading `account` now; only the first following load of it takes the answer.
  void load_early(const std::string& account);

  void save(const std::string& account, const std::string& value, Done done) override;
  void load(const std::string& account, Loaded loaded) override;
  void remove(const std::string& account, Done done) override;

  struct Early;

 private:
  void forget(const std::string& account);

  platform::Keychain& inner_;
  std::shared_ptr<Early> early_;
};

}  // namespace lumora
