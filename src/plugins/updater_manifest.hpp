#pragma once
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumora {

// A failed check, download or install; the text goes to the page as given.
class UpdaterError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The platform entry of the manifest this build looks for.
inline constexpr std::string_view kUpdateTarget = "linux-x86_64";

// A newer release, as the update manifest offers it for this platform.
struct UpdateOffer {
  std::string current_version;
  std::string version;
  std::optional<std::string> date;   // "pub_date"
  std::optional<std::string> notes;  // "notes"
  std::string url;                   // the package
  std::string signature;             // the package's minisign signature, as the manifest gives it
  nlohmann::json raw;                // the whole manifest
};

// Reads the manifest endpoint's answer (status and body): the offer when the manifest names a
// version above `current_version`, nothing for 204 or no newer version. Throws UpdaterError for
// a non-success status, a body that is not a manifest, and a newer release without an entry for
// `target` or whose entry lacks `url` or `signature`.
std::optional<UpdateOffer> read_update_manifest(unsigned status, std::string_view body,
                                                std::string_view current_version,
                                                std::string_view target = kUpdateTarget);

}  // namespace lumora
