/*
 * Tests that ApplicationBusName claims a name on a private session bus and serves the
 * org.freedesktop.Application interface at the path derived from that name. A second connection
 * stands in for a launcher and calls Open and Activate through call(). call() runs the main
 * context until the reply arrives, because the exported object lives in this same process. The
 * callbacks given to own() record what arrives. The test checks that Open forwards bounded batches
 * of URIs, that Activate fires once, that Quit is refused, and that dropping the owner frees the
 * name.
 */
#include "platform/application_bus_name.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/private_session.hpp"

namespace lumora::test {
namespace {

using platform::ApplicationBusName;

// Filled in by the asynchronous reply callback; error stays empty when the call succeeds.
struct Reply {
  bool done = false;
  std::string error;
};

// Calls the application interface from another connection, as a launcher would, and waits for the
// answer while the main context runs (the object lives in this process).
Reply call(GDBusConnection* connection, const std::string& name, const char* method,
           GVariant* parameters) {
  Reply reply;
  // The callback writes through a pointer to a local, so the pump below must not return before
  // done is set. The call times out after 5000 ms.
  g_dbus_connection_call(
      connection, name.c_str(), ApplicationBusName::object_path_for(name).c_str(),
      "org.freedesktop.Application", method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Reply*>(data);
        GError* error = nullptr;
        GVariant* value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        // Only success or the error text matters; the reply value itself is released unread.
        if (value != nullptr) g_variant_unref(value);
        if (error != nullptr) {
          out->error = error->message;
          g_error_free(error);
        }
        out->done = true;
      },
      &reply);
  pump_until([&] { return reply.done; });
  return reply;
}

// Builds the (as a{sv}) tuple that Open takes: the URI list and an empty platform-data dictionary.
GVariant* open_parameters(const std::vector<std::string>& uris) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const auto& uri : uris) g_variant_builder_add(&list, "s", uri.c_str());
  return g_variant_new("(as@a{sv})", &list,
                       g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
}

class ApplicationBusNameTest : public PrivateSessionTest {
 protected:
  BusWatcher launcher_;
  // Adding the process id keeps the name apart from other test processes on the bus.
  std::string name_ = "org.lumora.test.App" + std::to_string(getpid());
};

TEST_F(ApplicationBusNameTest, OpenHandsOverBoundedUrisAndActivationsBringTheProgramForward) {
  std::vector<std::vector<std::string>> opened;
  int activated = 0;
  // Activate only counts; each Open call records its batch of URIs as one entry.
  auto bus_name = ApplicationBusName::own(
      name_, [&] { ++activated; }, [&](std::vector<std::string> uris) { opened.push_back(uris); });
  ASSERT_TRUE(bus_name);
  ASSERT_TRUE(wait_for_name(name_));

  const std::string link = "lumora://login?ticket=0123456789abcdef0123456789abcdef";
  EXPECT_EQ(call(launcher_.connection(), name_, "Open", open_parameters({link})).error, "");
  // Too many, or too long: the first sixteen that fit are taken.
  std::vector<std::string> flood(20, link);
  // This URI's ticket alone is kMaxUriBytes long, so it is dropped. Of the 19 identical links
  // left, only kMaxUris are forwarded.
  flood[0] = "lumora://login?ticket=" + std::string(ApplicationBusName::kMaxUriBytes, 'x');
  EXPECT_EQ(call(launcher_.connection(), name_, "Open", open_parameters(flood)).error, "");
  // Two Open calls must give exactly two batches, with neither split nor lost.
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], std::vector<std::string>{link});
  EXPECT_EQ(opened[1], std::vector<std::string>(ApplicationBusName::kMaxUris, link));

  EXPECT_EQ(call(launcher_.connection(), name_, "Activate",
                 g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)))
                .error,
            "");
  EXPECT_EQ(activated, 1);
  // Quit is not served, so the call returns an error and the activation count stays at one.
  EXPECT_NE(call(launcher_.connection(), name_, "Quit", nullptr).error, "");
  EXPECT_EQ(activated, 1);

  // Destroying the owner releases the name, and the watcher then sees it gone.
  bus_name.reset();
  EXPECT_TRUE(wait_for_name_gone(name_));
}

// Dots become slashes and '-' becomes '_', since D-Bus object path elements allow only letters,
// digits and underscores.
TEST(ApplicationBusNamePath, FollowsTheApplicationIdWithPlainCharactersOnly) {
  EXPECT_EQ(ApplicationBusName::object_path_for("kr.lumora.desktopchat"), "/kr/lumora/desktopchat");
  EXPECT_EQ(ApplicationBusName::object_path_for("org.example.my-app"), "/org/example/my_app");
}

}  // namespace
}  // namespace lumora::test
