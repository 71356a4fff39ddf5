#include "platform/keychain.hpp"

#include <gtest/gtest.h>

#include "support/private_session.hpp"

namespace lumora::test {
namespace {

using Clock = std::chrono::steady_clock;

// One keychain answer, waited for while the main context runs.
struct Answer {
  bool arrived = false;
  std::optional<std::string> error;
  std::optional<std::string> value;
};

class Keychain : public PrivateSessionTest {
 protected:
  Answer save(const std::string& account, const std::string& value) {
    Answer answer;
    keychain_.save(account, value, [&](std::optional<std::string> error) {
      answer = {true, std::move(error), std::nullopt};
    });
    wait(answer);
    return answer;
  }
  Answer load(const std::string& account) {
    Answer answer;
    keychain_.load(account, [&](std::optional<std::string> error, std::optional<std::string> v) {
      answer = {true, std::move(error), std::move(v)};
    });
    wait(answer);
    return answer;
  }
  Answer remove(const std::string& account) {
    Answer answer;
    keychain_.remove(account, [&](std::optional<std::string> error) {
      answer = {true, std::move(error), std::nullopt};
    });
    wait(answer);
    return answer;
  }
  static void wait(const Answer& answer) {
    ASSERT_TRUE(pump_until([&] { return answer.arrived; }, 10s)) << "no answer";
  }

  platform::SecretServiceKeychain keychain_{"kr.lumora.desktopchat", 3s};
};

TEST_F(Keychain, RoundTripInARealKeyring) {
  ASSERT_TRUE(keep(start_keyring()).running());

  auto missing = load("desktop_jwt");
  EXPECT_EQ(missing.error, std::nullopt);
  EXPECT_EQ(missing.value, std::nullopt);

  EXPECT_EQ(save("desktop_jwt", "first.token").error, std::nullopt);
  EXPECT_EQ(load("desktop_jwt").value, "first.token");

  // A second save replaces the value instead of adding an item beside it.
  EXPECT_EQ(save("desktop_jwt", "두 번째 토큰").error, std::nullopt);
  EXPECT_EQ(load("desktop_jwt").value, "두 번째 토큰");

  // Accounts are separate items.
  EXPECT_EQ(load("other").value, std::nullopt);

  EXPECT_EQ(remove("desktop_jwt").error, std::nullopt);
  auto gone = load("desktop_jwt");
  EXPECT_EQ(gone.error, std::nullopt);
  EXPECT_EQ(gone.value, std::nullopt);

  // Removing what is not there succeeds.
  EXPECT_EQ(remove("desktop_jwt").error, std::nullopt);
  EXPECT_EQ(remove("never-saved").error, std::nullopt);
}

TEST_F(Keychain, ItemsCarryServiceAndAccountAttributes) {
  ASSERT_TRUE(keep(start_keyring()).running());
  ASSERT_EQ(save("desktop_jwt", "seen-by-others").error, std::nullopt);
  // What another Secret Service client finds by the two attributes.
  auto found = run_command(
      {"secret-tool", "lookup", "service", "kr.lumora.desktopchat", "account", "desktop_jwt"});
  EXPECT_EQ(found.exit_code, 0);
  EXPECT_EQ(found.output, "seen-by-others");
}

TEST_F(Keychain, RequestsAnswerInTheOrderTheyWereMade) {
  ASSERT_TRUE(keep(start_keyring()).running());
  std::vector<std::string> order;
  keychain_.save("k", "one", [&](auto) { order.push_back("save one"); });
  keychain_.save("k", "two", [&](auto) { order.push_back("save two"); });
  std::optional<std::string> seen;
  keychain_.load("k", [&](auto, std::optional<std::string> value) {
    seen = value;
    order.push_back("load");
  });
  ASSERT_TRUE(pump_until([&] { return order.size() == 3; }, 10s));
  EXPECT_EQ(order, (std::vector<std::string>{"save one", "save two", "load"}));
  EXPECT_EQ(seen, "two");
}

TEST_F(Keychain, DestroyedWhileAskingAnswersNothingLate) {
  ASSERT_TRUE(keep(start_keyring()).running());
  int late = 0;
  {
    platform::SecretServiceKeychain short_lived{"kr.lumora.desktopchat", 3s};
    short_lived.save("k", "v", [&](auto) { ++late; });
    short_lived.load("k", [&](auto, auto) { ++late; });
  }
  pump_for(500ms);
  EXPECT_EQ(late, 0);
  // The keyring itself is fine afterwards.
  EXPECT_EQ(load("k").error, std::nullopt);
}

TEST_F(Keychain, NoServiceOnTheBusFailsFastWithAText) {
  ASSERT_FALSE(name_has_owner("org.freedesktop.secrets"));
  const auto started = Clock::now();
  auto loaded = load("desktop_jwt");
  auto saved = save("desktop_jwt", "x");
  auto removed = remove("desktop_jwt");
  EXPECT_LT(Clock::now() - started, 2s);
  for (const auto* answer : {&loaded, &saved, &removed}) {
    ASSERT_TRUE(answer->error.has_value());
    EXPECT_FALSE(answer->error->empty());
  }
  EXPECT_EQ(loaded.value, std::nullopt);
}

TEST_F(Keychain, AServiceThatNeverAnswersTimesOut) {
  // Owns the name and answers nothing: what a hung daemon looks like to a client.
  struct Close {
    void operator()(GDBusConnection* connection) const {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
  };
  std::unique_ptr<GDBusConnection, Close> silent(g_dbus_connection_new_for_address_sync(
      private_bus_address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr));
  ASSERT_NE(silent, nullptr);
  g_dbus_connection_add_filter(
      silent.get(),
      [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) -> GDBusMessage* {
        if (incoming &&
            g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
          g_object_unref(message);
          return nullptr;
        }
        return message;
      },
      nullptr, nullptr);
  GVariant* owned = g_dbus_connection_call_sync(
      silent.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 0u), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  ASSERT_NE(owned, nullptr);
  g_variant_unref(owned);

  platform::SecretServiceKeychain impatient{"kr.lumora.desktopchat", 500ms};
  Answer answer;
  const auto started = Clock::now();
  impatient.load("desktop_jwt", [&](std::optional<std::string> error, auto) {
    answer = {true, std::move(error), std::nullopt};
  });
  ASSERT_TRUE(pump_until([&] { return answer.arrived; }, 10s));
  EXPECT_LT(Clock::now() - started, 3s);
  ASSERT_TRUE(answer.error.has_value());
  EXPECT_EQ(*answer.error, "the Secret Service did not answer in time");
  silent.reset();
  EXPECT_TRUE(wait_for_name_gone("org.freedesktop.secrets"));
}

}  // namespace
}  // namespace lumora::test
