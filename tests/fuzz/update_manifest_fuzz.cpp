// Fuzzes the reading of the update feed's answer: the manifest body under a status, and the
// semantic versions it carries. A bad answer may only fail the check with the updater's own error;
// an offer that comes out must be complete and really newer than the running version.
#include <array>
#include <compare>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/updater_manifest.hpp"
#include "plugins/updater_version.hpp"

using lumora::SemanticVersion;
using lumora::UpdateOffer;
using lumora::UpdaterError;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr std::array<unsigned, 8> kStatuses = {200, 204, 206, 299, 300, 404, 500, 199};
constexpr std::array<std::string_view, 4> kRunning = {"0.3.18", "0.3.18-rc.1", "1.0.0+build.7",
                                                      "0.0.0"};

// Ordering must be a total order that agrees with itself both ways.
void check_versions(std::string_view a_text, std::string_view b_text) {
  auto a = SemanticVersion::parse(a_text);
  auto b = SemanticVersion::parse(b_text);
  if (a) {
    check(*a == *a);
    auto again = SemanticVersion::parse(a_text);
    check(again && *again == *a);
  }
  if (a && b) {
    auto ab = *a <=> *b;
    auto ba = *b <=> *a;
    check((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0));
  }
}

void check_manifest(unsigned status, std::string_view body, std::string_view running,
                    std::string_view target) {
  std::optional<UpdateOffer> offer;
  try {
    offer = lumora::read_update_manifest(status, body, running, target);
  } catch (const UpdaterError&) {
    // Failing the check with a text is the one allowed way to refuse.
    check(status != 204);
    return;
  }
  if (status == 204 || status < 200 || status > 299) {
    check(status == 204 && !offer);
    return;
  }
  if (!offer) return;
  auto offered = SemanticVersion::parse(offer->version);
  auto current = SemanticVersion::parse(running);
  check(offered && current && *offered > *current);
  check(!offer->url.empty() && !offer->signature.empty());
  check(offer->current_version == running);
  check(offer->raw.is_object());
  const auto& entry = offer->raw.at("platforms").at(std::string(target));
  check(entry.at("url").get<std::string>() == offer->url);
  check(entry.at("signature").get<std::string>() == offer->signature);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the status and the running version; the rest is the body.
  const unsigned status = kStatuses[data[0] % kStatuses.size()];
  const std::string_view running = kRunning[(data[0] / kStatuses.size()) % kRunning.size()];
  std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  check_manifest(status, body, running, lumora::kUpdateTarget);

  // The body's lines as versions against each other and against the running one.
  std::size_t nl = body.find('\n');
  std::string_view first = body.substr(0, nl);
  std::string_view second = nl == std::string_view::npos ? running : body.substr(nl + 1);
  check_versions(first, second);
  check_versions(first, running);
  return 0;
}
