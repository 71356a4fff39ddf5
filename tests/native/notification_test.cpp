/*
 * Tests DesktopNotifications against a real notification server on the test's private session bus.
 * NotifyMonitor opens its own connection and turns it into a bus monitor. Through a GDBus filter
 * it records each Notify call with its hints, and it pairs each call with the server's reply by
 * serial and destination to learn the id the server answered. The fixture's show helpers pass a
 * callback that records the outcome under a lock, and they pump the main loop until it arrives.
 * Each test needs the server name free at start and starts its own server. The last test checks
 * how page options become a NotificationRequest.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_notifications.hpp"
#include "plugins/notification.hpp"
#include "support/private_session.hpp"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using platform::DesktopNotifications;
using platform::NotificationRequest;

// Sees every Notify call on the private bus, and the id the server answered it with, the way a
// bus monitor does.
class NotifyMonitor {
 public:
  // One overheard Notify call; answered_id stays empty until the server's reply is seen, and
  // suppress_sound stays empty when that hint was not sent.
  struct Call {
    std::string app_name;
    guint32 replaces_id = 0;
    std::string summary;
    std::string body;
    std::optional<bool> suppress_sound;
    std::optional<guint32> answered_id;
    std::string desktop_entry;
  };

  NotifyMonitor() {
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        test::private_bus_address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    // On connection failure connection_ stays null, so the destructor does nothing.
    if (!connection_) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    // Closing this connection must not end the test process.
    g_dbus_connection_set_exit_on_close(connection_, FALSE);
    // The filter is installed before BecomeMonitor, so no message that arrives afterwards is
    // missed.
    filter_ = g_dbus_connection_add_filter(connection_, &NotifyMonitor::filter, this, nullptr);
    // Two match rules: Notify calls on the notifications interface, and every method return,
    // because a reply carries no member name to match on.
    const char* rules[] = {
        "type='method_call',interface='org.freedesktop.Notifications',member='Notify'",
        "type='method_return'", nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus.Monitoring", "BecomeMonitor", g_variant_new("(^asu)", rules, 0u),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    if (!reply) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    g_variant_unref(reply);
  }
  ~NotifyMonitor() {
    if (!connection_) return;
    g_dbus_connection_remove_filter(connection_, filter_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }

  // Returns a copy, so callers read it without holding the lock while the filter keeps appending.
  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    std::vector<Call> out;
    for (const auto& seen : calls_) out.push_back(seen.call);
    return out;
  }

  // True once at least count calls have been seen and every one of them has its answered id.
  bool wait_for_answers(std::size_t count) {
    return test::pump_until([&] {
      auto seen = calls();
      if (seen.size() < count) return false;
      for (const auto& call : seen) {
        if (!call.answered_id) return false;
      }
      return true;
    });
  }

 private:
  // Sender and serial identify a call, so its reply can be matched by reply serial and
  // destination.
  struct Seen {
    std::string sender;
    guint32 serial;
    Call call;
  };

  // Runs on the GDBus worker thread, hence the mutex around calls_; outgoing messages pass
  // untouched.
  static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                              gpointer data) {
    auto* self = static_cast<NotifyMonitor*>(data);
    if (!incoming) return message;
    GVariant* body = g_dbus_message_get_body(message);
    std::lock_guard lock(self->mutex_);
    // The full signature check makes sure the g_variant_get format below matches; the borrowed
    // strings point into body and are copied into Call straight away.
    if (g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
        g_strcmp0(g_dbus_message_get_member(message), "Notify") == 0 && body &&
        g_variant_is_of_type(body, G_VARIANT_TYPE("(susssasa{sv}i)"))) {
      Call call;
      const char *app = nullptr, *icon = nullptr, *summary = nullptr, *text = nullptr;
      GVariant* actions = nullptr;
      GVariant* hints = nullptr;
      gint32 timeout = 0;
      g_variant_get(body, "(&su&s&s&s@as@a{sv}i)", &app, &call.replaces_id, &icon, &summary, &text,
                    &actions, &hints, &timeout);
      call.app_name = app;
      call.summary = summary;
      call.body = text;
      gboolean suppress = FALSE;
      if (g_variant_lookup(hints, "suppress-sound", "b", &suppress)) call.suppress_sound = suppress;
      const char* entry = nullptr;
      if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) call.desktop_entry = entry;
      g_variant_unref(actions);
      g_variant_unref(hints);
      self->calls_.push_back(
          {g_dbus_message_get_sender(message), g_dbus_message_get_serial(message), call});
    } else if (g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_RETURN &&
               body && g_variant_is_of_type(body, G_VARIANT_TYPE("(u)"))) {
      // A reply belongs to a call only when its reply serial and destination equal that call's
      // serial and sender, because serials are counted per sender.
      for (auto& seen : self->calls_) {
        if (seen.serial == g_dbus_message_get_reply_serial(message) &&
            seen.sender == g_dbus_message_get_destination(message)) {
          guint32 id = 0;
          g_variant_get(body, "(u)", &id);
          seen.call.answered_id = id;
        }
      }
    }
    // A monitor must never answer: calls it overhears are dropped here, before GDBus would
    // reply that it has no such object (and the bus would throw the monitor out).
    if (g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
      // A filter owns the message it is given, so dropping it means releasing that reference
      // before returning null.
      g_object_unref(message);
      return nullptr;
    }
    return message;
  }

  GDBusConnection* connection_ = nullptr;
  guint filter_ = 0;
  std::mutex mutex_;
  std::vector<Seen> calls_;
};

// The outcome of one show, delivered on the notifier's thread.
struct Outcome {
  // done is atomic so the pump can poll it; error is written under the mutex before done is set.
  std::atomic<bool> done{false};
  std::mutex mutex;
  std::optional<std::string> error;
};

class NotificationTest : public test::PrivateSessionTest {
 protected:
  // Returns at once without waiting; the callback holds the shared Outcome, so it stays alive
  // after this helper returns.
  std::shared_ptr<Outcome> show(DesktopNotifications& notifications, NotificationRequest request) {
    auto outcome = std::make_shared<Outcome>();
    notifications.show(std::move(request), [outcome](std::optional<std::string> error) {
      std::lock_guard lock(outcome->mutex);
      outcome->error = std::move(error);
      outcome->done = true;
    });
    return outcome;
  }

  // Shows and waits; the failure text, or nothing.
  std::optional<std::string> show_and_wait(DesktopNotifications& notifications,
                                           NotificationRequest request) {
    auto outcome = show(notifications, std::move(request));
    EXPECT_TRUE(test::pump_until([&] { return outcome->done.load(); }, 10s));
    std::lock_guard lock(outcome->mutex);
    // If the wait timed out, the error reads no answer, so an expected nullopt fails visibly.
    return outcome->done ? outcome->error : std::optional<std::string>("no answer");
  }

  // Asks the running server how many notifications are on screen; the answer is -1 when the
  // command fails.
  static int displayed() {
    auto result = test::run_command({"dunstctl", "count", "displayed"});
    return result.exit_code == 0 ? std::atoi(result.output.c_str()) : -1;
  }

  void SetUp() override {
    // Every test starts without a server; each starts its own.
    ASSERT_TRUE(test::wait_for_name_gone("org.freedesktop.Notifications"));
  }
};

TEST_F(NotificationTest, ShowsTitleBodyAndSilenceAndTheSameIdReplaces) {
  keep(test::start_dunst());
  ASSERT_TRUE(test::name_has_owner("org.freedesktop.Notifications"));
  NotifyMonitor monitor;
  DesktopNotifications notifications("Lumora Chat", "kr.lumora.desktopchat");

  // The body holds markup characters and silent is true, which should add the suppress-sound hint.
  EXPECT_EQ(
      show_and_wait(notifications, {7, "개발자 모임", "안녕하세요 <b>모두</b> & 반가워요", true}),
      std::nullopt);
  EXPECT_EQ(show_and_wait(notifications, {7, "개발자 모임", "새 메시지 2건", false}), std::nullopt);
  EXPECT_EQ(show_and_wait(notifications, {8, "루모라 — 민지", "다른 방", false}), std::nullopt);
  ASSERT_TRUE(monitor.wait_for_answers(3));
  auto calls = monitor.calls();
  ASSERT_EQ(calls.size(), 3u);

  EXPECT_EQ(calls[0].app_name, "Lumora Chat");
  EXPECT_EQ(calls[0].desktop_entry, "kr.lumora.desktopchat");
  EXPECT_EQ(calls[0].summary, "개발자 모임");
  // The server reads markup; the sender's text is shown as it was written.
  EXPECT_EQ(calls[0].body, "안녕하세요 &lt;b&gt;모두&lt;/b&gt; &amp; 반가워요");
  EXPECT_EQ(calls[0].suppress_sound, true);
  // The first show for id 7 replaces nothing.
  EXPECT_EQ(calls[0].replaces_id, 0u);

  EXPECT_EQ(calls[1].replaces_id, *calls[0].answered_id) << "same id: replaces the one shown";
  EXPECT_EQ(calls[1].body, "새 메시지 2건");
  EXPECT_EQ(calls[1].suppress_sound, std::nullopt) << "with sound: no silence hint";

  EXPECT_EQ(calls[2].replaces_id, 0u) << "another id: a notification of its own";
  // Two on screen: the second show for id 7 replaced the first, and id 8 added one of its own.
  EXPECT_TRUE(test::pump_until([] { return displayed() == 2; }, 3s)) << displayed();
}

TEST_F(NotificationTest, WithoutAServerShowFailsFastWithAText) {
  DesktopNotifications notifications("Lumora Chat", "kr.lumora.desktopchat");
  auto started = std::chrono::steady_clock::now();
  auto error = show_and_wait(notifications, {1, "제목", "본문", false});
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->empty());
  // The failure must be reported in under two seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST_F(NotificationTest, AServerThatRestartedIsFoundAgain) {
  DesktopNotifications notifications("Lumora Chat", "kr.lumora.desktopchat");
  {
    auto dunst = test::start_dunst();
    ASSERT_TRUE(dunst.running());
    EXPECT_EQ(show_and_wait(notifications, {3, "첫 번째", "본문", false}), std::nullopt);
    dunst.stop();
    ASSERT_TRUE(test::wait_for_name_gone("org.freedesktop.Notifications"));
  }
  // With the server gone, the same notifier now answers an error.
  EXPECT_TRUE(show_and_wait(notifications, {3, "서버 없음", "본문", false}).has_value());

  keep(test::start_dunst());
  NotifyMonitor monitor;
  EXPECT_EQ(show_and_wait(notifications, {3, "다시 시작한 뒤", "본문", false}), std::nullopt);
  EXPECT_EQ(show_and_wait(notifications, {4, "새 알림", "본문", false}), std::nullopt);
  ASSERT_TRUE(monitor.wait_for_answers(2));
  EXPECT_EQ(monitor.calls()[0].summary, "다시 시작한 뒤");
  EXPECT_EQ(monitor.calls()[0].replaces_id, 0u) << "the old server's id means nothing here";
  // Two on screen, counting only the new server's notifications for ids 3 and 4.
  EXPECT_TRUE(test::pump_until([] { return displayed() == 2; }, 3s)) << displayed();
}

TEST_F(NotificationTest, AServerThatDoesNotAnswerNeverHoldsTheCaller) {
  auto& dunst = keep(test::start_dunst());
  ASSERT_TRUE(dunst.running());
  DesktopNotifications notifications("Lumora Chat", "kr.lumora.desktopchat");
  EXPECT_EQ(show_and_wait(notifications, {5, "준비", "본문", false}), std::nullopt);

  kill(dunst.pid(), SIGSTOP);  // owns its name, answers nothing
  auto started = std::chrono::steady_clock::now();
  auto pending = show(notifications, {5, "멈춘 서버", "본문", false});
  // show must return within 50 ms even though the server cannot reply.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 50ms);
  test::pump_for(300ms);
  EXPECT_FALSE(pending->done) << "still waiting for the server, on the notifier's own thread";

  kill(dunst.pid(), SIGCONT);
  // Once resumed, the server answers the waiting call and the show succeeds.
  EXPECT_TRUE(test::pump_until([&] { return pending->done.load(); }, 10s));
  std::lock_guard lock(pending->mutex);
  EXPECT_EQ(pending->error, std::nullopt);
}

TEST(NotificationOptions, PageOptionsBecomeARequest) {
  bridge::Invocation call{"plugin:notification|notify", {}, "main"};
  // Extra keys such as tag are accepted.
  auto full = NotificationPlugin::request_from(
      call, {{"id", 1234567}, {"title", "t"}, {"body", "b"}, {"silent", true}, {"tag", "x"}});
  EXPECT_EQ(full.id, 1234567);
  EXPECT_EQ(full.title, "t");
  EXPECT_EQ(full.body, "b");
  EXPECT_TRUE(full.silent);

  // A missing id and body take their defaults, and a null silent counts as false.
  auto bare = NotificationPlugin::request_from(call, {{"title", "only"}, {"silent", nullptr}});
  EXPECT_EQ(bare.id, std::nullopt);
  EXPECT_EQ(bare.body, "");
  EXPECT_FALSE(bare.silent);

  // Args that are not an object, a string id or a numeric title each throw ArgumentError.
  EXPECT_THROW(NotificationPlugin::request_from(call, "title"), bridge::ArgumentError);
  EXPECT_THROW(NotificationPlugin::request_from(call, {{"id", "7"}}), bridge::ArgumentError);
  EXPECT_THROW(NotificationPlugin::request_from(call, {{"title", 5}}), bridge::ArgumentError);
}

}  // namespace
}  // namespace lumora
