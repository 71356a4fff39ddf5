/*
 * Reads a manifest answer into an offer for one target, or returns nothing when there is no newer
 * release. A 204 status means no update. Any other status outside 200–299, a body that is not a
 * JSON object, or an offered or running version that does not parse throws UpdaterError. Only when
 * the offered version is above the running one must the platforms object hold an entry for the
 * target, with a non-empty url and signature. The whole parsed manifest is kept in the offer's raw
 * field.
 */
#include "plugins/updater_manifest.hpp"

#include "platform/bounded_json.hpp"
#include "plugins/updater_version.hpp"

namespace lumora {

namespace {

// A key that is present but is not a string reads as absent, so a numeric pub_date becomes nothing
// rather than an error.
std::optional<std::string> optional_text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A field that must be a text; empty counts as missing too, since nothing can be fetched or
// checked with it.
std::string required_text(const nlohmann::json& entry, const char* key) {
  auto value = optional_text(entry, key);
  if (!value || value->empty()) {
    throw UpdaterError(std::string("the `") + key + "` field was not set on the updater response");
  }
  return *value;
}

}  // namespace

std::optional<UpdateOffer> read_update_manifest(unsigned status, std::string_view body,
                                                std::string_view current_version,
                                                std::string_view target) {
  if (status == 204) return std::nullopt;
  if (status < 200 || status > 299) {
    throw UpdaterError("update endpoint did not respond with a successful status code");
  }
  // Bounded nesting: the whole manifest is handed on to the page, and copies of it recurse.
  nlohmann::json manifest = platform::parse_bounded_json(body);
  if (manifest.is_discarded() || !manifest.is_object()) {
    throw UpdaterError("the updater response is not a JSON object");
  }
  auto offered_text = optional_text(manifest, "version");
  auto offered = offered_text ? SemanticVersion::parse(*offered_text) : std::nullopt;
  if (!offered) {
    throw UpdaterError("the `version` field of the updater response is not a semantic version");
  }
  auto current = SemanticVersion::parse(current_version);
  if (!current) {
    throw UpdaterError("the running version " + std::string(current_version) +
                       " is not a semantic version");
  }
  // An equal or older release is no offer. With 1.2.0 running and 1.2.0 offered, nothing is
  // returned before the platform entry is looked at, so a manifest without that entry still
  // answers without an error.
  if (!(*offered > *current)) return std::nullopt;

  auto platforms = manifest.find("platforms");
  const nlohmann::json* entry = nullptr;
  if (platforms != manifest.end() && platforms->is_object()) {
    auto it = platforms->find(std::string(target));
    if (it != platforms->end() && it->is_object()) entry = &*it;
  }
  if (!entry) {
    throw UpdaterError("the platform `" + std::string(target) +
                       "` was not found in the updater response");
  }
  UpdateOffer offer;
  offer.url = required_text(*entry, "url");
  offer.signature = required_text(*entry, "signature");
  offer.current_version = std::string(current_version);
  offer.version = *offered_text;
  offer.date = optional_text(manifest, "pub_date");
  offer.notes = optional_text(manifest, "notes");
  offer.raw = std::move(manifest);
  return offer;
}

}  // namespace lumora
