// The parsers in front of every request: bounded JSON, typed fields, nicknames, picture headers,
// realtime frame sizes.
#include <gtest/gtest.h>

#include <chrono>

#include "bounded_json.hpp"
#include "demo_data.hpp"
#include "jpeg_layout.hpp"
#include "jpeg_thumbnail.hpp"
#include "request_fields.hpp"
#include "websocket_message_limit.hpp"

namespace lumora::service {
namespace {

using nlohmann::json;

// Builds an array nested exactly depth levels deep, so nested(3) gives "[[[]]]" and
// nested(kMaxJsonDepth) is the deepest input that must still parse.
std::string nested(int depth, char open = '[', char close = ']') {
  return std::string(static_cast<std::size_t>(depth), open) +
         std::string(static_cast<std::size_t>(depth), close);
}

// The limit is checked on both sides: kMaxJsonDepth levels parse and one more is refused, for
// arrays and for objects alike.
TEST(BoundedJsonTest, NestingBeyondTheLimitIsRefusedWithoutBuildingIt) {
  EXPECT_TRUE(parse_bounded_json(nested(kMaxJsonDepth)));
  EXPECT_FALSE(parse_bounded_json(nested(kMaxJsonDepth + 1)));
  std::string objects;
  // The loop runs kMaxJsonDepth + 1 times, because i goes from 0 through kMaxJsonDepth, so the
  // objects nest one level past the limit and are closed by the same number of braces.
  for (int i = 0; i <= kMaxJsonDepth; ++i) objects += "{\"a\":";
  objects += "1" + std::string(kMaxJsonDepth + 1, '}');
  EXPECT_FALSE(parse_bounded_json(objects));
  // Far deeper input, 64000 levels under an object key, must also be refused.
  EXPECT_FALSE(parse_bounded_json(R"({"ticket":)" + nested(64000) + "}"));
  // Truncated input and the empty string both give an empty result, the same as input that is too
  // deep.
  EXPECT_FALSE(parse_bounded_json("{\"a\":"));
  EXPECT_FALSE(parse_bounded_json(""));
  // Within the limit, nested values, including a JSON null, come back intact through the
  // dereferenced result.
  const auto ok = parse_bounded_json(R"({"a":[1,{"b":null}]})");
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["a"][1]["b"], nullptr);
}

TEST(RequestFieldsTest, FieldsOfTheWrongTypeReadAsAbsent) {
  const json body =
      json::parse(R"({"s":"x","n":null,"i":7,"big":18446744073709551615,"f":1.5,"b":true,"o":{}})");
  EXPECT_EQ(*string_field(body, "s"), "x");
  // string_field answers nullptr for a JSON null, a number, an object and a missing key, so
  // callers need only one check.
  for (const char* key : {"n", "i", "o", "missing"}) EXPECT_EQ(string_field(body, key), nullptr);
  // A key that is present but explicitly null reads the same as a missing one.
  EXPECT_EQ(field(body, "n"), nullptr);
  EXPECT_EQ(int_field(body, "i"), 7);
  // 18446744073709551615 is 2^64 - 1, which nlohmann stores as an unsigned number; int_field
  // refuses it, along with a float, a bool and a string.
  for (const char* key : {"big", "f", "b", "s"}) EXPECT_FALSE(int_field(body, key)) << key;
  EXPECT_EQ(bool_field(body, "b"), true);
  // A number is not read as a bool.
  EXPECT_FALSE(bool_field(body, "i"));
  // Arrays, strings and null have no fields, so field answers nullptr for each of them.
  for (const json& not_object : {json::array({1}), json("s"), json(nullptr)}) {
    EXPECT_EQ(field(not_object, "s"), nullptr);
  }
}

TEST(RequestFieldsTest, NicknamesFollowOneRuleEverywhere) {
  // Surrounding spaces are trimmed and the trimmed name is returned. Length is judged after
  // trimming, and this two-syllable name passes.
  EXPECT_EQ(valid_nickname("  하늘  "), "하늘");
  // Twenty ASCII characters is the longest accepted, and twenty-one is refused below.
  EXPECT_EQ(valid_nickname(std::string(20, 'a')), std::string(20, 'a'));
  // The refused cases are one character, 21 and 100000 characters, only spaces, the three-syllable
  // name both bare and padded, and a name with a newline.
  for (const std::string& bad :
       {std::string("a"), std::string(21, 'a'), std::string(100000, 'a'), std::string("   "),
        std::string("루모라"), std::string(" 루모라 "), std::string("줄\n바꿈")}) {
    // Only the first 30 characters go into a failure message, so the 100000-character case stays
    // readable.
    EXPECT_FALSE(valid_nickname(bad)) << bad.substr(0, 30);
  }
}

TEST(JpegHeaderTest, DimensionsAreReadFromTheHeaderAndBombsAreRefusedBeforeDecoding) {
  const std::string jpeg = make_demo_jpeg(640, 320, 3);
  const auto layout = jpeg_layout(jpeg);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->width, 640);
  EXPECT_EQ(layout->height, 320);
  // Every cut of the header is either read right or refused, never read past.
  for (std::size_t n = 0; n < std::min<std::size_t>(jpeg.size(), 700); ++n) {
    if (const auto cut = jpeg_layout(std::string_view(jpeg).substr(0, n))) {
      EXPECT_EQ(cut->width, 640);
      EXPECT_EQ(cut->height, 320);
    }
  }
  // The same file claiming 20000 x 20000 pixels.
  std::string bomb = jpeg;
  // The search starts at 2 to skip the two-byte start-of-image marker and find the baseline frame
  // header.
  const auto sof = bomb.find("\xFF\xC0", 2);
  ASSERT_NE(sof, std::string::npos);
  // In that header the marker (2 bytes), the length (2) and the precision (1) come first, so
  // height sits at sof+5..6 and width at sof+7..8, both big-endian. For 20000 the high byte is
  // 20000 >> 8 = 78 and the low byte is 20000 & 0xFF = 32.
  bomb[sof + 5] = bomb[sof + 7] = static_cast<char>(20000 >> 8);
  bomb[sof + 6] = bomb[sof + 8] = static_cast<char>(20000 & 0xFF);
  const auto claimed = jpeg_layout(bomb);
  ASSERT_TRUE(claimed);
  // The layout reports the claimed size as it is: 20000 * 20000 = 400,000,000 pixels.
  EXPECT_EQ(static_cast<std::int64_t>(claimed->width) * claimed->height, 400'000'000);
  std::string thumb;
  int w = 0, h = 0;
  // make_thumbnail refuses this claimed size and leaves the output string empty.
  EXPECT_FALSE(make_thumbnail(bomb, 320, thumb, w, h));
  EXPECT_TRUE(thumb.empty());
}

TEST(JpegHeaderTest, ThumbnailsAreDecodedScaledWithTheFullSizeReported) {
  // Thumbnailing a 4000 x 2000 picture to 320 should keep the 2:1 shape, giving 320 x 160.
  const std::string jpeg = make_demo_jpeg(4000, 2000, 5);
  std::string thumb, again;
  int w = 0, h = 0, tw = 0, th = 0;
  ASSERT_TRUE(make_thumbnail(jpeg, 320, thumb, w, h));
  // The width and height outputs report the source's full size, not the thumbnail's.
  EXPECT_EQ(w, 4000);
  EXPECT_EQ(h, 2000);
  // Feeding the thumbnail back in with a 4096 bound leaves it unscaled, so the reported size is
  // the thumbnail's own, 320 x 160.
  ASSERT_TRUE(make_thumbnail(thumb, 4096, again, tw, th));
  EXPECT_EQ(tw, 320);
  EXPECT_EQ(th, 160);
}

TEST(JpegLayoutTest, ScansAreCountedFromTheMarkersOnly) {
  const std::string jpeg = make_demo_jpeg(640, 320, 3);
  const auto plain = jpeg_layout(jpeg);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->width, 640);
  EXPECT_EQ(plain->height, 320);
  EXPECT_EQ(plain->components, 3);
  EXPECT_FALSE(plain->progressive);
  EXPECT_EQ(plain->scans, 1);
  // A scan marker inside a metadata segment (an embedded preview) is not one of the picture's.
  const std::string preview =
      std::string("\xFF\xE1\x00\x0C", 4) + "Exif" + std::string("\x00\x00\xFF\xDA\x00\x08", 6);
  // The segment is inserted just after the start-of-image marker, ahead of the real header.
  const auto with_preview = jpeg_layout(jpeg.substr(0, 2) + preview + jpeg.substr(2));
  ASSERT_TRUE(with_preview);
  EXPECT_EQ(with_preview->scans, 1);
  // Scans appended again and again are counted, and no further than one past the limit.
  const std::string scan("\xFF\xDA\x00\x08\x01\x01\x00\x01\x3F\x00\x12\xFF\x00\xFF\xD0\x34", 16);
  // The trailing end-of-image marker is dropped so that the appended scans follow the picture's
  // own scan.
  std::string many = jpeg.substr(0, jpeg.size() - 2);
  for (int i = 0; i < 5000; ++i) many += scan;
  many += "\xFF\xD9";
  ASSERT_TRUE(jpeg_layout(many));
  // Counting stops at kMaxJpegScans + 1, even though 5000 scans were appended.
  EXPECT_EQ(jpeg_layout(many)->scans, kMaxJpegScans + 1);
  std::string thumb;
  int w = 0, h = 0;
  // A picture with that many scans is refused for thumbnailing.
  EXPECT_FALSE(make_thumbnail(many, 320, thumb, w, h));
  // Every cut is read without reading past it.
  for (std::size_t n = 0; n < many.size() && n < 2000; ++n) {
    if (const auto cut = jpeg_layout(std::string_view(many).substr(0, n))) {
      EXPECT_EQ(cut->width, 640);
    }
  }
  EXPECT_FALSE(jpeg_layout("not a picture"));
}

TEST(WebsocketMessageMeterTest, TheWholeMessageCountsAcrossFragmentsButNotControlFrames) {
  // Builds one websocket frame. The first byte is the FIN bit 0x80 with the opcode; the second is
  // the mask bit with a 7-bit length, where 126 announces a 16-bit length and 127 a 64-bit one.
  const auto frame = [](bool fin, int opcode, std::size_t len, bool masked = true) {
    std::string f;
    f += static_cast<char>((fin ? 0x80 : 0) | opcode);
    const char mask = masked ? '\x80' : '\0';
    if (len < 126) {
      f += static_cast<char>(mask | static_cast<char>(len));
    } else if (len <= 0xFFFF) {
      f += static_cast<char>(mask | 126);
      f += static_cast<char>(len >> 8);
      f += static_cast<char>(len & 0xFF);
    } else {
      f += static_cast<char>(mask | 127);
      for (int i = 7; i >= 0; --i)
        f += static_cast<char>((static_cast<std::uint64_t>(len) >> (8 * i)) & 0xFF);
    }
    // After the 4-byte masking key, the payload is written as len plain 'x' bytes.
    if (masked) f += "abcd";
    return f + std::string(len, 'x');
  };
  struct Case {
    const char* name;
    std::string stream;
    bool taken;
  };
  // All cases use a limit of 1000 bytes per message.
  const std::size_t limit = 1000;
  // Opcode 1 is text, 2 binary, 0 continuation, 9 ping and 10 pong. In the fragment cases 400 +
  // 400 + 200 = 1000 is taken and 400 + 400 + 201 = 1001 is not.
  const Case cases[] = {
      {"one frame at the limit", frame(true, 1, 1000), true},
      {"one frame past it", frame(true, 1, 1001), false},
      {"fragments adding up to the limit",
       frame(false, 1, 400) + frame(false, 0, 400) + frame(true, 0, 200), true},
      {"fragments past it", frame(false, 1, 400) + frame(false, 0, 400) + frame(true, 0, 201),
       false},
      {"pings between fragments do not count",
       frame(false, 1, 500) + frame(true, 9, 100) + frame(true, 10, 100) + frame(true, 0, 500),
       true},
      {"each message starts again",
       frame(true, 1, 900) + frame(true, 2, 900) + frame(false, 1, 900) + frame(true, 0, 100),
       true},
      {"never-ending fragments",
       [&] {
         // One opening frame and 50 continuations of 100 bytes each, with no final frame, make
         // 5100 bytes, well past the limit.
         std::string s = frame(false, 1, 100);
         for (int i = 0; i < 50; ++i) s += frame(false, 0, 100);
         return s;
       }(),
       false},
      {"a 64-bit length", frame(true, 1, 70000), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole, and a byte at a time: headers split anywhere are followed alike.
    WebsocketMessageMeter whole(limit), bytewise(limit);
    EXPECT_EQ(whole.feed(reinterpret_cast<const std::uint8_t*>(c.stream.data()), c.stream.size()),
              c.taken);
    bool ok = true;
    for (const char ch : c.stream)
      ok = bytewise.feed(reinterpret_cast<const std::uint8_t*>(&ch), 1) && ok;
    EXPECT_EQ(ok, c.taken);
  }
}

}  // namespace
}  // namespace lumora::service
