/*
 * Tests the embedded asset bundle. It covers the fallback order that maps a request path to a
 * table key, and the content type and decompressed size that serve returns. It also covers lookups
 * of missing keys and the Brotli decoder on good, truncated, padded and garbage input.
 * FixtureTable builds a small sorted table of compressed entries through compress(), while the
 * last test inspects the table compiled into the build.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets/assets.hpp"
#include "assets/brotli_decode.hpp"

namespace lumora::assets {
namespace {

std::vector<unsigned char> compress(const std::string& text) {
  // Reserves the encoder's worst-case bound plus slack, then shrinks the buffer to the size the
  // encoder writes back through size.
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<unsigned char> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

// A small bundle shaped like the real one, sorted by key as the generator writes it.
class FixtureTable {
 public:
  FixtureTable() {
    add("/about.html", "<p>about</p>");
    // serve must hand back all 333161 bytes of this entry once decompressed.
    add("/assets/index-Bk7GHszQ.js", std::string(333161, 'x'));
    // This entry has no extension, so serve has to type it from the PNG signature in its bytes.
    add("/assets/logo", "\x89PNG\r\n\x1a\nrest");
    add("/docs/index.html", "<p>docs</p>");
    add("/index.html", "<!doctype html><div id=\"root\"></div>");
    // Entries are made only after every add, since each one refers to memory held in keys_ and
    // data_.
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      table_.push_back({keys_[i], data_[i].data(), data_[i].size()});
    }
  }
  std::span<const Asset> table() const { return table_; }

 private:
  void add(std::string key, const std::string& content) {
    keys_.push_back(std::move(key));
    data_.push_back(compress(content));
  }
  std::vector<std::string> keys_;
  std::vector<std::vector<unsigned char>> data_;
  std::vector<Asset> table_;
};

// Each case lists a path, the key it must resolve to and, when non-empty, the exact log lines. For
// "/settings", the lookups of settings, settings.html and settings/index.html each miss and log a
// line, and index.html is the last resort.
TEST(ResolvePath, FallbackOrder) {
  FixtureTable fixture;
  struct Case {
    std::string path, key;
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {"/", "/index.html", {}},
      {"", "/index.html", {}},
      {"/index.html", "/index.html", {}},
      {"/assets/index-Bk7GHszQ.js", "/assets/index-Bk7GHszQ.js", {}},
      {"/about", "/about.html", {"Asset `about` not found; fallback to about.html"}},
      {"/docs/",
       "/docs/index.html",
       {"Asset `docs` not found; fallback to docs.html",
        "Asset `docs.html` not found; fallback to docs/index.html"}},
      {"/settings",
       "/index.html",
       {"Asset `settings` not found; fallback to settings.html",
        "Asset `settings.html` not found; fallback to settings/index.html",
        "Asset `settings/index.html` not found; fallback to index.html"}},
      {"/assets/",
       "/index.html",
       {"Asset `assets` not found; fallback to assets.html",
        "Asset `assets.html` not found; fallback to assets/index.html",
        "Asset `assets/index.html` not found; fallback to index.html"}},
      // Keys are compared byte for byte: a case variant is not the asset.
      {"/assets/INDEX-Bk7GHszQ.js", "/index.html", {}},
      {"/Index.html", "/index.html", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> log;
    auto key = resolve_path(fixture.table(), c.path,
                            [&](const std::string& line) { log.push_back(line); });
    EXPECT_EQ(key, c.key) << c.path;
    if (!c.log.empty()) {
      EXPECT_EQ(log, c.log) << c.path;
    }
    // Any path that lands on the page through the fallback chain logs exactly three misses, the
    // case variants included. "/" and "" resolve directly.
    if (c.key == "/index.html" && c.path.size() > 1 && c.path != "/index.html") {
      EXPECT_EQ(log.size(), 3u) << c.path;
    }
  }
}

// Sizes are of the decompressed body: "/" and "/settings" both serve the 36 bytes of index.html,
// and the PNG fixture is 8 signature bytes plus 4.
TEST(Serve, ContentTypesAndSizes) {
  FixtureTable fixture;
  struct Case {
    std::string path, type;
    std::size_t size;
  };
  const std::vector<Case> cases = {
      {"/", "text/html", 36},
      {"/assets/index-Bk7GHszQ.js", "text/javascript", 333161},
      {"/assets/logo", "image/png", 12},  // no extension: typed from the content
      {"/settings", "text/html", 36},
  };
  for (const auto& c : cases) {
    auto response = serve(fixture.table(), c.path);
    ASSERT_TRUE(response) << c.path;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->content_type, c.type) << c.path;
    EXPECT_EQ(response->body.size(), c.size) << c.path;
  }
  // With no content to sniff, the extension decides the type, and without one the type is generic
  // binary.
  EXPECT_EQ(content_type("/x.css", {}), "text/css");
  EXPECT_EQ(content_type("/blob", {}), "application/octet-stream");
}

TEST(Get, MissingKeyAndCorruptEntry) {
  FixtureTable fixture;
  EXPECT_FALSE(get(fixture.table(), "/nope.js"));
  EXPECT_FALSE(get(fixture.table(), "index.html"));  // keys carry their leading slash

  std::vector<unsigned char> good = compress("hello");
  // Two bytes short, the stream ends early; one extra zero leaves data after its end. The decoder
  // must refuse both rather than return partial output.
  std::vector<unsigned char> truncated(good.begin(), good.end() - 2);
  std::vector<unsigned char> trailing = good;
  trailing.push_back(0);
  EXPECT_EQ(brotli_decode(good).value(), (std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}));
  EXPECT_FALSE(brotli_decode(truncated));
  EXPECT_FALSE(brotli_decode(trailing));
  EXPECT_FALSE(brotli_decode(std::vector<unsigned char>{0xff, 0xff, 0xff}));
}

TEST(BrotliDecode, LargerThanOneWindowInBothDirections) {
  std::string text;
  // The numbers vary enough that the packed stream stays above 4096 bytes, as the assert requires,
  // so both input and output exceed that size.
  for (int i = 0; i < 20000; ++i) text += std::to_string(i * 7919 % 104729) + ",";
  auto packed = compress(text);
  ASSERT_GT(packed.size(), 4096u);
  auto out = brotli_decode(packed);
  ASSERT_TRUE(out);
  EXPECT_EQ(std::string(out->begin(), out->end()), text);
}

// The table compiled into this build.
TEST(EmbeddedBundle, PageScriptsAndDigests) {
  auto table = asset_table();
  // The compiled table must be in key order, like the fixtures.
  ASSERT_TRUE(std::is_sorted(table.begin(), table.end(),
                             [](const Asset& a, const Asset& b) { return a.key < b.key; }));
  // Without a table argument, get reads the compiled bundle.
  auto page = get("/index.html");
  ASSERT_TRUE(page);
  std::string html(page->begin(), page->end());
  EXPECT_NE(html.find("<html lang=\"ko\">"), std::string::npos);
  EXPECT_NE(html.find("<title>루모라</title>"), std::string::npos);
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);

  std::size_t scripts = 0;
  // Every entry must decode. Each .js key counts as a script, and script_digests must have exactly
  // one digest per script.
  for (const auto& asset : table) {
    ASSERT_TRUE(get(asset.key)) << asset.key;
    if (asset.key.ends_with(".js")) {
      ++scripts;
      // The page references the entry module with cross-origin mode.
      if (html.find(std::string(asset.key)) != std::string::npos) {
        EXPECT_NE(html.find("crossorigin src=\"" + std::string(asset.key) + "\""),
                  std::string::npos);
      }
    }
  }
  EXPECT_GE(scripts, 2u);  // the entry module and at least one module loaded on demand
  ASSERT_EQ(script_digests().size(), scripts);
  for (auto digest : script_digests()) {
    // 53 characters: the quoted "'sha256-" prefix and the closing quote, 9 in all, around 44
    // Base64 characters of a 32-byte digest.
    EXPECT_EQ(digest.size(), 53u);
    EXPECT_TRUE(digest.starts_with("'sha256-") && digest.ends_with("'")) << digest;
  }
}

}  // namespace
}  // namespace lumora::assets
