/*
 * Tests the EarlyLoadKeychain wrapper over HeldKeychain, a fake whose loads queue their callbacks
 * until answer_all runs them. This lets each test choose whether the early load's answer arrives
 * before or after the first real load, and asked records every call that reached the inner
 * keychain. Loads collects what each load callback delivered, storing "error" for a failed load.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/early_load_keychain.hpp"

namespace lumora::test {
namespace {

// A keychain whose loads are answered only when the test says so, recording what was asked.
class HeldKeychain : public platform::Keychain {
 public:
  // Saves and removes answer at once while loads wait, so only loads can be reordered relative to
  // other calls.
  void save(const std::string& account, const std::string& value, Done done) override {
    asked.push_back("save " + account);
    items_value = value;
    done(std::nullopt);
  }
  void load(const std::string& account, Loaded loaded) override {
    asked.push_back("load " + account);
    // The callback reads items_value when it is answered, not when the load was asked for, so a
    // save made in between changes what a held load reports.
    held.push_back([this, loaded = std::move(loaded)] { loaded(std::nullopt, items_value); });
  }
  void remove(const std::string& account, Done done) override {
    asked.push_back("remove " + account);
    items_value.reset();
    done(std::nullopt);
  }
  void answer_all() {
    // Moving the queue out first lets an answer queue new loads without changing the vector being
    // walked.
    auto answers = std::move(held);
    held.clear();
    for (auto& answer : answers) answer();
  }

  std::vector<std::string> asked;
  std::vector<std::function<void()>> held;
  std::optional<std::string> items_value = "stored-token";
};

struct Loads {
  std::vector<std::optional<std::string>> values;
  platform::Keychain::Loaded record() {
    return [this](std::optional<std::string> error, std::optional<std::string> value) {
      values.push_back(error ? std::optional<std::string>("error") : value);
    };
  }
};

TEST(EarlyLoadKeychain, FirstLoadTakesTheEarlyAnswerWhetherItCameBeforeOrAfter) {
  // Both orders must give the same result: one delivered value, coming from the single inner load
  // that load_early started.
  for (bool answered_first : {true, false}) {
    HeldKeychain inner;
    EarlyLoadKeychain keychain(inner);
    Loads loads;
    keychain.load_early("desktop_jwt");
    if (answered_first) inner.answer_all();
    keychain.load("desktop_jwt", loads.record());
    inner.answer_all();
    EXPECT_EQ(loads.values, (std::vector<std::optional<std::string>>{"stored-token"}));
    // Only one inner load took place, so the first load was served by the early one instead of
    // asking again.
    EXPECT_EQ(inner.asked, (std::vector<std::string>{"load desktop_jwt"}));

    // Only once: the next load asks the keychain.
    keychain.load("desktop_jwt", loads.record());
    inner.answer_all();
    EXPECT_EQ(loads.values.size(), 2u);
    EXPECT_EQ(inner.asked.size(), 2u);
  }
}

TEST(EarlyLoadKeychain, AWriteBeforeTheFirstLoadDropsTheEarlyAnswer) {
  for (const char* write : {"save", "remove"}) {
    HeldKeychain inner;
    EarlyLoadKeychain keychain(inner);
    Loads loads;
    keychain.load_early("desktop_jwt");
    inner.answer_all();
    if (std::string(write) == "save") {
      keychain.save("desktop_jwt", "fresh-token", [](std::optional<std::string>) {});
    } else {
      keychain.remove("desktop_jwt", [](std::optional<std::string>) {});
    }
    keychain.load("desktop_jwt", loads.record());
    inner.answer_all();
    ASSERT_EQ(loads.values.size(), 1u);
    // After a save the load sees the new value. After a remove it sees nothing, because remove
    // reset items_value.
    EXPECT_EQ(loads.values[0], std::string(write) == "save"
                                   ? std::optional<std::string>("fresh-token")
                                   : std::nullopt);
    // Three inner calls: the early load, the write, and a fresh load made because the write
    // dropped the early answer.
    EXPECT_EQ(inner.asked.size(), 3u) << write;
  }
}

TEST(EarlyLoadKeychain, OtherItemsAreAskedForAsUsual) {
  HeldKeychain inner;
  EarlyLoadKeychain keychain(inner);
  Loads loads;
  keychain.load_early("desktop_jwt");
  keychain.save("other", "x", [](std::optional<std::string>) {});
  keychain.load("other", loads.record());
  keychain.load("desktop_jwt", loads.record());
  inner.answer_all();
  // The later desktop_jwt load is served by the early one and adds no inner call. The save and
  // load of "other" pass straight through, in order.
  EXPECT_EQ(inner.asked,
            (std::vector<std::string>{"load desktop_jwt", "save other", "load other"}));
  EXPECT_EQ(loads.values.size(), 2u);
}

}  // namespace
}  // namespace lumora::test
