#include "platform/launcher_badge.hpp"

#include <gtest/gtest.h>

#include "commands/set_unread_badge.hpp"
#include "support/private_session.hpp"

namespace lumora::test {
namespace {

constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";

struct BadgeSeen {
  std::string app_uri;
  std::int64_t count = -1;
  bool visible = false;
  bool operator==(const BadgeSeen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const BadgeSeen& seen) {
  return out << seen.app_uri << " count=" << seen.count << " visible=" << seen.visible;
}

BadgeSeen unpack(const BusWatcher::Signal& signal) {
  BadgeSeen seen;
  const gchar* uri = nullptr;
  GVariant* properties = nullptr;
  g_variant_get(signal.parameters.get(), "(&s@a{sv})", &uri, &properties);
  seen.app_uri = uri;
  gint64 count = -1;
  gboolean visible = FALSE;
  g_variant_lookup(properties, "count", "x", &count);
  g_variant_lookup(properties, "count-visible", "b", &visible);
  g_variant_unref(properties);
  seen.count = count;
  seen.visible = visible;
  return seen;
}

class LauncherBadge : public PrivateSessionTest {
 protected:
  BusWatcher watcher_;
  const std::vector<BusWatcher::Signal>& signals_ = watcher_.subscribe(kInterface, "Update");
  platform::UnityLauncherBadge badge_{"kr.lumora.desktopchat.desktop"};
  std::atomic<std::int64_t> last_badge_{0};
  std::function<bool()> has_window_ = [] { return true; };
};

TEST_F(LauncherBadge, SendsOnlyChangedCountsAsUpdateSignals) {
  const std::string uri = "application://kr.lumora.desktopchat.desktop";
  // Count sent → what a dock sees. Repeats, and a first 0 after start, send nothing.
  for (std::int64_t count : {0, 5, 5, 0, 7, -3, -3, 0, 1000, 1000, 2}) {
    EXPECT_EQ(apply_unread_badge(last_badge_, count, has_window_, badge_), std::nullopt)
        << "count " << count;
  }
  const std::vector<BadgeSeen> expected = {
      {uri, 5, true},  {uri, 0, false},   {uri, 7, true},
      {uri, 0, false}, {uri, 1000, true}, {uri, 2, true},
  };
  ASSERT_TRUE(watcher_.wait_for(kInterface, "Update", expected.size()));
  pump_for(200ms);  // anything extra would have arrived by now, before the last one even
  std::vector<BadgeSeen> seen;
  for (const auto& signal : signals_) seen.push_back(unpack(signal));
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(last_badge_.load(), 2);
  EXPECT_EQ(signals_.front().path,
            "/com/canonical/unity/launcherentry/kr_lumora_desktopchat_desktop");
}

TEST_F(LauncherBadge, WithoutTheMainWindowNothingIsSentAndTheCountStays) {
  auto no_window = [] { return false; };
  EXPECT_EQ(apply_unread_badge(last_badge_, 4, no_window, badge_), std::nullopt);
  EXPECT_EQ(last_badge_.load(), 0);
  // The next change with a window is sent (4 was never applied).
  EXPECT_EQ(apply_unread_badge(last_badge_, 4, has_window_, badge_), std::nullopt);
  ASSERT_TRUE(watcher_.wait_for(kInterface, "Update", 1));
  pump_for(100ms);
  ASSERT_EQ(signals_.size(), 1u);
  EXPECT_EQ(unpack(signals_[0]).count, 4);
}

// Fails every request it is given, and counts them.
class FailingBadge : public platform::LauncherBadge {
 public:
  std::optional<std::string> set(std::optional<std::int64_t>) override {
    ++requests;
    return "The connection is closed";
  }
  int requests = 0;
};

TEST(UnreadBadge, AFailedRequestPutsTheLastCountBackAndIsRetriedNextTime) {
  std::atomic<std::int64_t> last_badge{3};
  FailingBadge failing;
  auto has_window = [] { return true; };
  EXPECT_EQ(apply_unread_badge(last_badge, 9, has_window, failing), "The connection is closed");
  EXPECT_EQ(last_badge.load(), 3);
  // Still 3 applied, so 9 is not "unchanged" and is tried again.
  EXPECT_EQ(apply_unread_badge(last_badge, 9, has_window, failing), "The connection is closed");
  EXPECT_EQ(failing.requests, 2);
  // 3 is what the dock shows already: nothing to send.
  EXPECT_EQ(apply_unread_badge(last_badge, 3, has_window, failing), std::nullopt);
  EXPECT_EQ(failing.requests, 2);
}

}  // namespace
}  // namespace lumora::test
