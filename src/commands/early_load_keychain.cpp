/*
 * Wraps a keychain so one account can be read ahead of time. load_early stores shared state that
 * the inner load's callback fills. The first later load of that account takes the state, dropping
 * it from the wrapper. It answers at once if the result is in; otherwise it leaves its callback to
 * run on arrival. Saves and removals of that account drop the state first, and all other calls
 * pass straight to the inner keychain.
 */
#include "commands/early_load_keychain.hpp"

#include <optional>
#include <utility>

namespace lumora {

struct EarlyLoadKeychain::Early {
  std::string account;
  bool answered = false;
  std::optional<std::string> error;
  std::optional<std::string> value;
  // The load that took the answer before it arrived.
  Loaded waiting;
};

void EarlyLoadKeychain::load_early(const std::string& account) {
  // The state is held by a shared pointer, so the inner callback can still fill it after the
  // wrapper has dropped it.
  auto early = std::make_shared<Early>();
  early->account = account;
  early_ = early;
  inner_.load(account, [early](std::optional<std::string> error, std::optional<std::string> value) {
    early->answered = true;
    early->error = std::move(error);
    early->value = std::move(value);
    // std::exchange clears waiting before calling it, so the waiting load is answered once.
    if (early->waiting) std::exchange(early->waiting, nullptr)(early->error, early->value);
  });
}

void EarlyLoadKeychain::load(const std::string& account, Loaded loaded) {
  // A different account, or no early read, goes to the inner keychain. So does any load after the
  // first one has taken the answer.
  if (!early_ || early_->account != account) return inner_.load(account, std::move(loaded));
  auto early = std::exchange(early_, nullptr);
  if (early->answered) return loaded(std::move(early->error), std::move(early->value));
  // If no answer has arrived yet, the callback waits in the shared state, which the inner callback
  // keeps alive even though early_ is now empty.
  early->waiting = std::move(loaded);
}

void EarlyLoadKeychain::save(const std::string& account, const std::string& value, Done done) {
  forget(account);
  inner_.save(account, value, std::move(done));
}

void EarlyLoadKeychain::remove(const std::string& account, Done done) {
  forget(account);
  inner_.remove(account, std::move(done));
}

void EarlyLoadKeychain::forget(const std::string& account) {
  // An early read still in flight after this finishes into state that no load will take.
  if (early_ && early_->account == account) early_.reset();
}

}  // namespace lumora
