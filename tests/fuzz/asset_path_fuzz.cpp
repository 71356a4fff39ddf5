// Fuzzes how a request path on the internal origin becomes an asset of the embedded bundle, over
// a small table shaped like the real one.
#include <brotli/encode.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "assets/assets.hpp"

using lumora::assets::Asset;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

struct Fixture {
  std::map<std::string, std::string> originals;  // sorted by key, as the generated table is
  std::vector<std::vector<std::uint8_t>> compressed;
  std::vector<Asset> table;

  Fixture() {
    originals = {
        {"/assets/index-DMPsco6f.js", "export const a = 1;\n"},
        {"/assets/index-D-KPYZav.css", ":root { --lm-bg: #fff; }\n"},
        {"/assets/window-CyjArx4r.js", "export function getCurrentWindow() {}\n"},
        {"/docs/index.html", "<!doctype html><p>docs</p>"},
        {"/icon.png", "\x89PNG\r\n\x1a\n"},
        {"/index.html", "<!doctype html><div id=\"root\"></div>"},
        {"/privacy.html", "<!doctype html><p>privacy</p>"},
    };
    for (const auto& [key, text] : originals) {
      std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
      std::vector<std::uint8_t> out(size);
      check(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                                  text.size(), reinterpret_cast<const std::uint8_t*>(text.data()),
                                  &size, out.data()) == BROTLI_TRUE);
      out.resize(size);
      compressed.push_back(std::move(out));
    }
    std::size_t i = 0;
    for (const auto& [key, text] : originals) {
      table.push_back({key, compressed[i].data(), compressed[i].size()});
      ++i;
    }
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

}  // namespace

// The executable's generated table is not linked here; the fixture stands in for it.
namespace lumora::assets {
std::span<const Asset> asset_table() {
  return fixture().table;
}
}  // namespace lumora::assets

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Fixture& f = fixture();
  std::string_view path(reinterpret_cast<const char*>(data), size);
  std::size_t lines = 0;
  auto log = [&](const std::string& line) {
    check(!line.empty());
    ++lines;
  };

  std::string key = lumora::assets::resolve_path(f.table, path, log);
  // Every path ends at an asset of the table; a key asked for by name is served as itself.
  check(f.originals.contains(key));
  check(lines <= 3);
  if (f.originals.contains(std::string(path))) check(key == path);

  auto response = lumora::assets::serve(f.table, path);
  check(response.has_value() && response->status == 200 && !response->content_type.empty());
  const std::string& original = f.originals.at(key);
  check(std::string(response->body.begin(), response->body.end()) == original);

  auto type =
      lumora::assets::content_type(path, {reinterpret_cast<const std::uint8_t*>(data), size});
  check(!type.empty());
  return 0;
}
