/*
 * Builds the plug-in configuration from build settings: the desktop deep-link scheme, plus the
 * updater's endpoint, public key and passive Windows install mode.
 */
#include "config/plugin_config.hpp"

#include <string>

#include "build_settings.hpp"
#include "config/product.hpp"

namespace lumora::config {

nlohmann::json plugin_config() {
  return {
      {"deep-link", {{"desktop", {{"schemes", {std::string(kDeepLinkScheme)}}}}}},
      {"updater",
       {{"endpoints", {std::string(build_settings::kUpdateEndpoint)}},
        {"pubkey", std::string(build_settings::kUpdatePubkey)},
        {"windows", {{"installMode", "passive"}}}}},
  };
}

}  // namespace lumora::config
