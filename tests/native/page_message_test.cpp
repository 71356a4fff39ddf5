/*
 * Tests how a raw message from the page becomes a bridge call. It is accepted only when it carries
 * the window's own key in full. The window label comes from the caller, never from the message.
 * Each way of failing throws invalid_argument with one of three fixed texts, which the cases check
 * exactly.
 */
#include <gtest/gtest.h>

#include <string>

#include "bridge/page_message.hpp"

namespace lumora {
namespace {

using bridge::read_page_message;

TEST(PageMessage, OnlyTheWindowsKeyOpensTheBridge) {
  const std::string key = bridge::new_page_key();
  EXPECT_EQ(key.size(), 32u);
  EXPECT_NE(key, bridge::new_page_key());

  auto call = read_page_message(
      R"({"cmd":"secret_load","args":{"key":"desktop_jwt"},"label":"other","key":")" + key + "\"}",
      key, "main");
  EXPECT_EQ(call.command, "secret_load");
  EXPECT_EQ(call.args, (nlohmann::json{{"key", "desktop_jwt"}}));
  EXPECT_EQ(call.window_label, "main");  // the shell's label, not the page's claim

  const std::string refused = "bridge calls are accepted only from the program's own page";
  const std::string malformed = "malformed bridge message";
  // Two hundred nested arrays keep the message short while going deeper than the reader accepts,
  // so it fails as malformed rather than as too large.
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  struct Case {
    const char* name;
    std::string message;
    std::string error;
  };
  // A key missing only its first character is refused like any other wrong key, so the whole key
  // text must match, not a prefix or suffix.
  const Case cases[] = {
      {"no key", R"({"cmd":"secret_load","args":{}})", refused},
      {"another key", R"({"cmd":"secret_load","key":")" + bridge::new_page_key() + "\"}", refused},
      {"the key cut short", R"({"cmd":"secret_load","key":")" + key.substr(1) + "\"}", refused},
      {"a key that is not text", R"({"cmd":"secret_load","key":7})", refused},
      {"no command", R"({"key":")" + key + "\"}", malformed},
      {"not an object", "[1]", malformed},
      {"too large",
       R"({"cmd":"x","key":")" + key + R"(","args":{"a":")" +
           std::string(bridge::kMaxPageMessageBytes, 'a') + "\"}}",
       "bridge message too large"},
      {"nested too deep", R"({"cmd":"x","args":{"a":)" + deep + R"(},"key":")" + key + "\"}",
       malformed},
  };
  // A case that returns normally is reported as accepted; one that throws must carry the expected
  // text.
  for (const auto& c : cases) {
    try {
      read_page_message(c.message, key, "main");
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), c.error) << c.name;
    }
  }
  // A window without a key accepts nothing.
  EXPECT_THROW(read_page_message(R"({"cmd":"x","key":""})", "", "main"), std::invalid_argument);
}

}  // namespace
}  // namespace lumora
