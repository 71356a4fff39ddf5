/*
 * Checks the test support itself. The session bus variable points at the private bus, which can
 * start no service on demand. A keyring service can be started and stopped on it. The bus watcher
 * keeps only signals of the member it subscribed to. A command's output and exit code come back
 * intact.
 */
#include <gtest/gtest.h>

#include "support/private_session.hpp"

namespace lumora::test {
namespace {

// The fixture stops every service passed to keep() when each test ends.
class PrivateSession : public PrivateSessionTest {};

TEST_F(PrivateSession, BusHasNoActivatableServicesAndIsTheSessionBus) {
  EXPECT_EQ(private_bus_address(), g_getenv("DBUS_SESSION_BUS_ADDRESS"));
  // Nothing may be started behind a test's back.
  EXPECT_FALSE(name_has_owner("org.freedesktop.secrets"));
  EXPECT_FALSE(name_has_owner("org.freedesktop.Notifications"));
}

TEST_F(PrivateSession, KeyringStartsAndStops) {
  auto& keyring = keep(start_keyring());
  ASSERT_TRUE(keyring.running());
  EXPECT_TRUE(name_has_owner("org.freedesktop.secrets"));
  keyring.stop();
  EXPECT_TRUE(wait_for_name_gone("org.freedesktop.secrets"));
}

TEST_F(PrivateSession, WatcherCollectsSignalsOfOneMember) {
  BusWatcher watcher;
  const auto& seen = watcher.subscribe("org.example.Probe", "Ping");
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  // Sent before Ping on the same interface; the watcher subscribed to Ping alone must not record
  // it, so the list holds exactly one signal.
  g_dbus_connection_emit_signal(bus, nullptr, "/probe", "org.example.Probe", "Other",
                                g_variant_new("(i)", 1), nullptr);
  g_dbus_connection_emit_signal(bus, nullptr, "/probe", "org.example.Probe", "Ping",
                                g_variant_new("(i)", 7), nullptr);
  // Flushing sends both signals out before the unref and the wait.
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  ASSERT_TRUE(watcher.wait_for("org.example.Probe", "Ping", 1));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/probe");
  gint32 value = 0;
  g_variant_get(seen[0].parameters.get(), "(i)", &value);
  EXPECT_EQ(value, 7);
}

TEST_F(PrivateSession, CommandOutputAndExitCode) {
  auto result = run_command({"sh", "-c", "printf hello; exit 3"});
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(result.output, "hello");
}

}  // namespace
}  // namespace lumora::test
