// The parsers in front of every request: bounded JSON, typed fields, nicknames, picture headers.
#include <gtest/gtest.h>

#include <chrono>

#include "bounded_json.hpp"
#include "demo_data.hpp"
#include "jpeg_thumbnail.hpp"
#include "request_fields.hpp"

namespace lumora::service {
namespace {

using nlohmann::json;

std::string nested(int depth, char open = '[', char close = ']') {
  return std::string(static_cast<std::size_t>(depth), open) +
         std::string(static_cast<std::size_t>(depth), close);
}

TEST(BoundedJsonTest, NestingBeyondTheLimitIsRefusedWithoutBuildingIt) {
  EXPECT_TRUE(parse_bounded_json(nested(kMaxJsonDepth)));
  EXPECT_FALSE(parse_bounded_json(nested(kMaxJsonDepth + 1)));
  std::string objects;
  for (int i = 0; i <= kMaxJsonDepth; ++i) objects += "{\"a\":";
  objects += "1" + std::string(kMaxJsonDepth + 1, '}');
  EXPECT_FALSE(parse_bounded_json(objects));
  EXPECT_FALSE(parse_bounded_json(R"({"ticket":)" + nested(64000) + "}"));
  EXPECT_FALSE(parse_bounded_json("{\"a\":"));
  EXPECT_FALSE(parse_bounded_json(""));
  const auto ok = parse_bounded_json(R"({"a":[1,{"b":null}]})");
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["a"][1]["b"], nullptr);
}

TEST(RequestFieldsTest, FieldsOfTheWrongTypeReadAsAbsent) {
  const json body =
      json::parse(R"({"s":"x","n":null,"i":7,"big":18446744073709551615,"f":1.5,"b":true,"o":{}})");
  EXPECT_EQ(*string_field(body, "s"), "x");
  for (const char* key : {"n", "i", "o", "missing"}) EXPECT_EQ(string_field(body, key), nullptr);
  EXPECT_EQ(field(body, "n"), nullptr);
  EXPECT_EQ(int_field(body, "i"), 7);
  for (const char* key : {"big", "f", "b", "s"}) EXPECT_FALSE(int_field(body, key)) << key;
  EXPECT_EQ(bool_field(body, "b"), true);
  EXPECT_FALSE(bool_field(body, "i"));
  for (const json& not_object : {json::array({1}), json("s"), json(nullptr)}) {
    EXPECT_EQ(field(not_object, "s"), nullptr);
  }
}

TEST(RequestFieldsTest, NicknamesFollowOneRuleEverywhere) {
  EXPECT_EQ(valid_nickname("  하늘  "), "하늘");
  EXPECT_EQ(valid_nickname(std::string(20, 'a')), std::string(20, 'a'));
  for (const std::string& bad :
       {std::string("a"), std::string(21, 'a'), std::string(100000, 'a'), std::string("   "),
        std::string("루모라"), std::string(" 루모라 "), std::string("줄\n바꿈")}) {
    EXPECT_FALSE(valid_nickname(bad)) << bad.substr(0, 30);
  }
}

TEST(JpegHeaderTest, DimensionsAreReadFromTheHeaderAndBombsAreRefusedBeforeDecoding) {
  const std::string jpeg = make_demo_jpeg(640, 320, 3);
  int w = 0, h = 0;
  ASSERT_TRUE(jpeg_dimensions(jpeg, w, h));
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 320);
  // Every cut of the header is either read right or refused, never read past.
  for (std::size_t n = 0; n < std::min<std::size_t>(jpeg.size(), 700); ++n) {
    int cw = 0, ch = 0;
    if (jpeg_dimensions(std::string_view(jpeg).substr(0, n), cw, ch)) {
      EXPECT_EQ(cw, 640);
      EXPECT_EQ(ch, 320);
    }
  }
  // The same file claiming 20000 x 20000 pixels.
  std::string bomb = jpeg;
  const auto sof = bomb.find("\xFF\xC0", 2);
  ASSERT_NE(sof, std::string::npos);
  bomb[sof + 5] = bomb[sof + 7] = static_cast<char>(20000 >> 8);
  bomb[sof + 6] = bomb[sof + 8] = static_cast<char>(20000 & 0xFF);
  ASSERT_TRUE(jpeg_dimensions(bomb, w, h));
  EXPECT_EQ(static_cast<std::int64_t>(w) * h, 400'000'000);
  std::string thumb;
  EXPECT_FALSE(make_thumbnail(bomb, 320, thumb, w, h));
  EXPECT_TRUE(thumb.empty());
}

TEST(JpegHeaderTest, ThumbnailsAreDecodedScaledWithTheFullSizeReported) {
  const std::string jpeg = make_demo_jpeg(4000, 2000, 5);
  std::string thumb, again;
  int w = 0, h = 0, tw = 0, th = 0;
  ASSERT_TRUE(make_thumbnail(jpeg, 320, thumb, w, h));
  EXPECT_EQ(w, 4000);
  EXPECT_EQ(h, 2000);
  ASSERT_TRUE(make_thumbnail(thumb, 4096, again, tw, th));
  EXPECT_EQ(tw, 320);
  EXPECT_EQ(th, 160);
}

}  // namespace
}  // namespace lumora::service
