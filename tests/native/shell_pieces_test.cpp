/*
 * Unit tests for shell parts that need no display. They cover the event bus with its targets and
 * listener removal, reading an event target from JSON, picking deep-link URLs out of launch
 * arguments, and the window-state file with its damaged forms. They also check the updater's
 * public-key parser and the configuration compiled into the program.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "bridge/event_bus.hpp"
#include "build_settings.hpp"
#include "config/app_context.hpp"
#include "plugins/deep_link.hpp"
#include "plugins/updater.hpp"
#include "plugins/window_state.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;

// A directory named per process, emptied first so leftovers from an earlier run with the same pid
// cannot affect the test.
fs::path temp_dir(const char* name) {
  auto dir = fs::temp_directory_path() /
             (std::string("lumora-test-") + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

TEST(EventBus, TargetsAndUnlisten) {
  bridge::EventBus bus;
  std::vector<std::pair<std::string, std::uint64_t>> delivered;
  // Records which window and handler each event reached, and checks that each delivered record
  // carries event, id and payload.
  bus.set_deliver([&](const std::string& window, std::uint64_t handler,
                      const nlohmann::json& record) {
    delivered.emplace_back(window, handler);
    EXPECT_TRUE(record.contains("event") && record.contains("id") && record.contains("payload"));
  });
  using Kind = bridge::EventTarget::Kind;
  auto any = bus.listen("main", "tray", {}, 11);
  auto on_main = bus.listen("main", "lumora://close-requested", {Kind::Window, "main"}, 12);
  bus.listen("main", "lumora://close-requested", {Kind::Window, "other"}, 13);

  EXPECT_EQ(bus.emit("tray", {{"action", "snooze:30m"}}), 1u);
  // emit returns how many listeners received the event: targeted at window main it reaches one
  // close listener, untargeted it reaches both.
  EXPECT_EQ(bus.emit("lumora://close-requested", nullptr, {Kind::Window, "main"}), 1u);
  EXPECT_EQ(bus.emit("lumora://close-requested", nullptr), 2u);  // for everyone
  EXPECT_EQ(bus.emit("nothing", nullptr), 0u);
  EXPECT_TRUE(bus.has_listener("lumora://close-requested", {Kind::Window, "main"}));

  bus.unlisten("tray", any);
  bus.unlisten("tray", on_main);  // wrong event name: nothing happens
  EXPECT_EQ(bus.emit("tray", nullptr), 0u);
  EXPECT_TRUE(bus.has_listener("lumora://close-requested", {Kind::Window, "main"}));
  // forget_window drops every listener window main registered, whatever target each one had.
  bus.forget_window("main");
  EXPECT_FALSE(bus.has_listener("lumora://close-requested"));
  // The first delivery is the first emit, the tray event to handler 11.
  EXPECT_EQ(delivered.front(), (std::pair<std::string, std::uint64_t>{"main", 11}));
}

TEST(EventTarget, FromJson) {
  using Kind = bridge::EventTarget::Kind;
  // A target is either an object with kind, where Window also needs a label, or a bare string read
  // as AnyLabel; a number, or Window without a label, throws.
  EXPECT_EQ(bridge::EventTarget::from_json({{"kind", "Any"}}).kind, Kind::Any);
  EXPECT_EQ(bridge::EventTarget::from_json("main").kind, Kind::AnyLabel);
  auto window = bridge::EventTarget::from_json({{"kind", "Window"}, {"label", "main"}});
  EXPECT_EQ(window.kind, Kind::Window);
  EXPECT_EQ(window.label, "main");
  EXPECT_THROW(bridge::EventTarget::from_json({{"kind", "Window"}}), std::invalid_argument);
  EXPECT_THROW(bridge::EventTarget::from_json(42), std::invalid_argument);
}

TEST(DeepLink, UrlsInArguments) {
  std::vector<std::string> schemes{"lumora"};
  // Only arguments whose scheme is exactly a listed one followed by :// count; a scheme sharing
  // the prefix, a bare scheme with a colon, another scheme and upper case are all skipped.
  EXPECT_EQ(DeepLinkPlugin::urls_in({"--automation", "lumora://login?ticket=abc", "lumorax://x",
                                     "lumora:", "https://x", "LUMORA://y"},
                                    schemes),
            (std::vector<std::string>{"lumora://login?ticket=abc"}));
  EXPECT_TRUE(DeepLinkPlugin::urls_in({}, schemes).empty());
}

TEST(WindowStateFile, RoundTripAndDamage) {
  auto dir = temp_dir("window-state");
  auto file = dir / ".window-state.json";
  EXPECT_TRUE(read_window_states(file).empty());  // no file yet

  std::map<std::string, WindowState> states;
  states["main"] = {
      .width = 500, .height = 700, .x = 40, .y = -20, .has_position = true, .maximized = true};
  ASSERT_TRUE(write_window_states(file, states));
  auto read = read_window_states(file);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read["main"].width, 500);
  EXPECT_EQ(read["main"].height, 700);
  EXPECT_EQ(read["main"].x, 40);
  EXPECT_EQ(read["main"].y, -20);
  EXPECT_TRUE(read["main"].maximized);
  EXPECT_FALSE(fs::exists(dir / ".window-state.json.tmp"));

  // Each damaged text makes the whole read empty rather than partly filled: empty, not JSON, not
  // an object, a width of the wrong type, a zero width.
  const char* damaged[] = {"", "{not json", "[]", R"({"main": {"width": "wide", "height": 5}})",
                           R"({"main": {"width": 0, "height": 700}})"};
  for (const char* text : damaged) {
    std::ofstream(file, std::ios::trunc) << text;
    EXPECT_TRUE(read_window_states(file).empty()) << text;
  }
  // Width and height alone are enough; without x and y the state reads as having no position.
  std::ofstream(file, std::ios::trunc) << R"({"main": {"width": 400, "height": 650}})";
  auto no_position = read_window_states(file);
  EXPECT_FALSE(no_position["main"].has_position);
  fs::remove_all(dir);
}

TEST(UpdaterKey, ConfiguredKeyParses) {
  EXPECT_NO_THROW(parse_minisign_pubkey(std::string(build_settings::kUpdatePubkey)));
  // A one-line file, a key of another algorithm, and no Base64 at all are refused.
  const char* bad[] = {
      "UldUeGg2Vm1PQTRWQklGWXdXQy83VjcyaW52VERteGV6bDVjZkg0K0N5d3FaZjBIMHVGMjlTSms=",
      "dW50cnVzdGVkIGNvbW1lbnQ6IHgKUldUeGg2Vm1PQTRWQklGWXdXQy83VjcyaW52VERteGV6bDVjZkg0K0N5d3FaZjBI"
      "MHVGMjlTSms9PQo=",
      "not base64!",
      "",
  };
  // Each bad text, the empty one included, must throw invalid_argument.
  for (const char* text : bad)
    EXPECT_THROW(parse_minisign_pubkey(text), std::invalid_argument) << text;
}

// Pins the compiled-in package, window and icon values; the RGBA buffer is 192 × 192 × 4 = 147456
// bytes, four per pixel.
TEST(ApplicationContext, MaterialisesTheCompiledInConfiguration) {
  auto context = config::materialize_context();
  EXPECT_EQ(context.package.name, "Lumora Chat");
  EXPECT_EQ(context.package.version, "0.3.18");
  EXPECT_EQ(context.package.identifier, "kr.lumora.desktopchat");
  EXPECT_EQ(context.main_window.label, "main");
  EXPECT_EQ(context.main_window.title, "루모라");
  EXPECT_EQ(context.main_window.width, 420);
  EXPECT_EQ(context.main_window.height, 760);
  EXPECT_EQ(context.main_window.min_width, 360);
  EXPECT_EQ(context.main_window.min_height, 600);
  EXPECT_EQ(context.default_window_icon.width, 192);
  EXPECT_EQ(context.default_window_icon.height, 192);
  EXPECT_EQ(context.default_window_icon.rgba.size(), 147456u);
  EXPECT_EQ(context.plugins["deep-link"]["desktop"]["schemes"], nlohmann::json({"lumora"}));
  EXPECT_EQ(context.plugins["updater"]["windows"]["installMode"], "passive");
  EXPECT_EQ(context.plugins["updater"]["pubkey"].get<std::string>().size(), 152u);
  // Only the deep-link and updater plugin sections are present.
  EXPECT_EQ(context.plugins.size(), 2u);
  EXPECT_TRUE(context.http_scope.allows(std::string(build_settings::kApiBaseUrl) + "/chat/rooms"));
  // Replacing the first four characters with ftp changes the scheme, and the HTTP scope must
  // refuse the result.
  EXPECT_FALSE(
      context.http_scope.allows(std::string(build_settings::kLoginUrl).replace(0, 4, "ftp")));
  EXPECT_TRUE(context.opener_scope.allows(std::string(build_settings::kLoginUrl)));
}

}  // namespace
}  // namespace lumora
