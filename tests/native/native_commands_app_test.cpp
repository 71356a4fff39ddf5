/*
 * Exercises the command dispatcher through a fully built application rather than hand-wired
 * services. The suite builds one App, registers dispatch_command as its invoke handler, and each
 * test sends commands through App::invoke with a reply that records the answer. call() pumps the
 * main loop until that reply arrives, so answers delivered later by the keychain or the bus are
 * still seen. The tests check what the real keychain, tray, badge, idle and clipboard paths answer
 * in a session with no window and no tray.
 */
#include <gtest/gtest.h>

#include "commands/dispatcher.hpp"
#include "shell/app.hpp"
#include "support/private_session.hpp"

namespace lumora::test {
namespace {

// The native commands as the running program wires them: real services, looked up in a built
// application that has no window and no tray.
class NativeCommandsInTheApp : public PrivateSessionTest {
 protected:
  // Runs once for the whole suite, so every test shares the same app_.
  static void SetUpTestSuite() {
    AppBuilder builder;
    builder.invoke_handler(dispatch_command);
    app_ = builder.build(config::materialize_context(), {}).release();
  }

  std::pair<bool, std::string> call(std::string command, nlohmann::json args) {
    struct Answer {
      bool arrived = false;
      bool ok = false;
      std::string payload;
    };
    // Shared with the reply callback, so the callback can still write it if it runs after call()
    // has stopped waiting.
    auto answer = std::make_shared<Answer>();
    app_->invoke({std::move(command), std::move(args), "main"},
                 bridge::Reply([answer](bool ok, std::string payload) {
                   *answer = {true, ok, std::move(payload)};
                 }));
    // Pumps for up to 10 seconds; on timeout the test fails, and call returns the default answer
    // of false with empty text.
    EXPECT_TRUE(pump_until([&] { return answer->arrived; }, 10s)) << "no answer";
    return {answer->ok, answer->payload};
  }

  static App* app_;
};
App* NativeCommandsInTheApp::app_ = nullptr;

TEST_F(NativeCommandsInTheApp, ReachTheRealServices) {
  // The keyring must be running for the round trip below; the first load shows that an absent key
  // answers the JSON text null.
  ASSERT_TRUE(keep(start_keyring()).running());
  EXPECT_EQ(call("secret_load", {{"key", "desktop_jwt"}}),
            std::make_pair(true, std::string("null")));
  EXPECT_EQ(call("secret_save", {{"key", "desktop_jwt"}, {"value", "t"}}),
            std::make_pair(true, std::string("null")));
  EXPECT_EQ(call("secret_load", {{"key", "desktop_jwt"}}),
            std::make_pair(true, std::string("\"t\"")));
  EXPECT_EQ(call("secret_delete", {{"key", "desktop_jwt"}}),
            std::make_pair(true, std::string("null")));

  // No tray was built: nothing to do, and no failure.
  EXPECT_EQ(call("tray_set_tooltip", {{"text", "루모라 채팅"}}),
            std::make_pair(true, std::string("null")));

  // No window "main": the badge is not sent.
  BusWatcher watcher;
  // Subscribing before the call means any Update signal the badge call emits is recorded; after
  // 200 ms of pumping the list must still be empty.
  const auto& updates = watcher.subscribe("com.canonical.Unity.LauncherEntry", "Update");
  EXPECT_EQ(call("set_unread_badge", {{"count", 3}}), std::make_pair(true, std::string("null")));
  pump_for(200ms);
  EXPECT_TRUE(updates.empty());

  // Only the type is checked: the idle time is whatever the session reports, but it must be a
  // non-negative whole number.
  auto [idle_ok, idle] = call("system_idle_seconds", nlohmann::json::object());
  EXPECT_TRUE(idle_ok);
  EXPECT_TRUE(nlohmann::json::parse(idle).is_number_unsigned()) << idle;

  // The real clipboard path answers these three bytes with a failure that carries a text.
  auto [copied, copy_error] = call("copy_image_png", {{"bytes", {1, 2, 3}}});
  EXPECT_FALSE(copied);
  EXPECT_FALSE(copy_error.empty());
}

TEST_F(NativeCommandsInTheApp, KeychainAbsentIsAFailureText) {
  // No keyring is started here, so no one owns the secrets name and the load must fail with a
  // message instead of answering null.
  ASSERT_FALSE(name_has_owner("org.freedesktop.secrets"));
  auto [ok, text] = call("secret_load", {{"key", "desktop_jwt"}});
  EXPECT_FALSE(ok);
  EXPECT_FALSE(text.empty());
}

}  // namespace
}  // namespace lumora::test
