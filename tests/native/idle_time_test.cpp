#include "platform/idle_time.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/private_session.hpp"

namespace lumora::test {
namespace {

// Sets (or, with nullopt, removes) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = g_getenv(name)) old_ = old;
    if (value) {
      g_setenv(name, value->c_str(), TRUE);
    } else {
      g_unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      g_setenv(name_, old_->c_str(), TRUE);
    } else {
      g_unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(IdleTime, ZeroRightAfterInputThenGrows) {
  ASSERT_NE(g_getenv("DISPLAY"), nullptr) << "needs the test run's X display";
  platform::X11IdleTime idle;
  ASSERT_EQ(run_command({"xdotool", "key", "shift"}).exit_code, 0);
  auto fresh = idle.idle();
  ASSERT_TRUE(fresh.has_value());
  EXPECT_LT(*fresh, 1s);
  pump_for(1200ms);
  auto later = idle.idle();
  ASSERT_TRUE(later.has_value());
  EXPECT_GE(*later, 1s);
  EXPECT_LT(*later, 3s);
}

TEST(IdleTime, UnknownWithoutAnX11Display) {
  platform::X11IdleTime idle;
  {
    ScopedEnv no_display("DISPLAY", std::nullopt);
    EXPECT_EQ(idle.idle(), std::nullopt);
  }
  {
    ScopedEnv nobody_there("DISPLAY", ":9999");
    EXPECT_EQ(idle.idle(), std::nullopt);
  }
  // Under Wayland the X server (if any) is Xwayland, which does not see native clients' input.
  {
    ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_EQ(idle.idle(), std::nullopt);
  }
  {
    ScopedEnv session("XDG_SESSION_TYPE", "wayland");
    EXPECT_EQ(idle.idle(), std::nullopt);
  }
  // And back on X11 it answers again.
  EXPECT_NE(idle.idle(), std::nullopt);
}

}  // namespace
}  // namespace lumora::test
