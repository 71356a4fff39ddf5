#include <gtest/gtest.h>

#include "commands/dispatcher.hpp"
#include "plugins/deep_link.hpp"
#include "shell/app.hpp"

namespace lumora {
namespace {

struct Answer {
  bool ok = false;
  std::string payload;
  bool answered = false;
};

// Routes calls through a built application (the program's command handler, the capability
// table, the plug-ins) without a window.
class Invoke : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    AppBuilder builder;
    builder.plugin(std::make_unique<DeepLinkPlugin>());
    builder.invoke_handler(dispatch_command);
    app_ = builder.build(config::materialize_context(), {}).release();
  }

  Answer call(std::string command, nlohmann::json args = nlohmann::json::object(),
              std::string window = "main") {
    Answer answer;
    app_->invoke({std::move(command), std::move(args), std::move(window)},
                 bridge::Reply([&](bool ok, std::string payload) {
                   answer = {ok, std::move(payload), true};
                 }));
    return answer;
  }

  static App* app_;
};
App* Invoke::app_ = nullptr;

TEST_F(Invoke, Routing) {
  struct Case {
    const char* command;
    const char* window;
    bool ok;
    const char* payload;
  };
  const Case cases[] = {
      {"plugin:app|version", "main", true, "\"0.3.18\""},
      {"plugin:app|name", "main", true, "\"Lumora Chat\""},
      {"plugin:app|identifier", "main", true, "\"kr.lumora.desktopchat\""},
      {"plugin:app|version", "other", false, "plugin:app|version not allowed on window \"other\""},
      {"plugin:window|minimize", "main", false,
       "plugin:window|minimize not allowed on window \"main\""},
      {"plugin:dialog|message", "main", false,
       "plugin:dialog|message not allowed on window \"main\""},
      {"no_such_command", "main", false, "command no_such_command not found"},
      {"Secret_save", "main", false, "command Secret_save not found"},
      {"plugin:window|hide", "main", false, "window not found: main"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command, nlohmann::json::object(), c.window);
    ASSERT_TRUE(answer.answered) << c.command;
    EXPECT_EQ(answer.ok, c.ok) << c.command;
    EXPECT_EQ(answer.payload, c.payload) << c.command;
  }
}

TEST_F(Invoke, PageZoomTakesOnlyAFactorInRange) {
  const std::string zoom = "plugin:webview|set_webview_zoom";
  const std::string bad = "invalid args `value` for command `" + zoom + "`: ";
  struct Case {
    nlohmann::json args;
    std::string payload;
  };
  const Case cases[] = {
      {nlohmann::json::object(), bad + "expected a number"},
      {{{"value", "1.5"}}, bad + "expected a number"},
      {{{"value", 0.4}}, bad + "out of range"},
      {{{"value", 3.5}}, bad + "out of range"},
      // A sound factor reaches the window, which this test has none of.
      {{{"value", 1.5}}, "window not found: main"},
      {{{"value", 3}}, "window not found: main"},
  };
  for (const auto& c : cases) {
    auto answer = call(zoom, c.args);
    ASSERT_TRUE(answer.answered) << c.args;
    EXPECT_FALSE(answer.ok) << c.args;
    EXPECT_EQ(answer.payload, c.payload) << c.args;
  }
  EXPECT_EQ(call("plugin:webview|webview_size").payload,
            "plugin:webview|webview_size is not available in this shell");
}

TEST_F(Invoke, NativeCommandsBypassTheTableFromAnyWindow) {
  for (auto name : kNativeCommands) {
    auto answer = call(std::string(name), nlohmann::json::object(), "other");
    ASSERT_TRUE(answer.answered) << name;
    EXPECT_EQ(answer.payload.find("not allowed"), std::string::npos) << name;
    EXPECT_EQ(answer.payload.find("not found"), std::string::npos) << name;
  }
}

TEST_F(Invoke, EventCommandsCheckTheirArguments) {
  auto id = call("plugin:event|listen",
                 {{"event", "tray"}, {"target", {{"kind", "Any"}}}, {"handler", 7}});
  ASSERT_TRUE(id.ok) << id.payload;
  EXPECT_TRUE(
      call("plugin:event|unlisten", {{"event", "tray"}, {"eventId", std::stoi(id.payload)}}).ok);

  auto missing = call("plugin:event|listen", {{"event", "tray"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.payload.find("`handler`"), std::string::npos) << missing.payload;
  EXPECT_NE(missing.payload.find("plugin:event|listen"), std::string::npos) << missing.payload;
  auto wrong_type = call("plugin:event|listen", {{"event", 5}, {"handler", 1}});
  EXPECT_FALSE(wrong_type.ok);
  EXPECT_NE(wrong_type.payload.find("`event`"), std::string::npos) << wrong_type.payload;
}

TEST_F(Invoke, DeepLinkHasNothingWithoutALink) {
  auto answer = call("plugin:deep-link|get_current");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.payload, "null");
}

}  // namespace
}  // namespace lumora
