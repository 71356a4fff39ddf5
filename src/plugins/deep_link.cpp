/*
 * Collects URLs of the configured schemes from the launch arguments at setup and from arguments
 * handed over later. It keeps the latest non-empty set, emits it as an event and returns it on
 * get_current.
 */
#include "plugins/deep_link.hpp"

#include <stdexcept>

#include "shell/app.hpp"

namespace lumora {

void DeepLinkPlugin::setup(App& app) {
  const auto& config = app.context().plugins;
  try {
    // A missing key, or a value that is not a list of strings, becomes a runtime_error naming the
    // deep-link configuration.
    schemes_ = config.at("deep-link").at("desktop").at("schemes").get<std::vector<std::string>>();
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(std::string("deep-link configuration: ") + e.what());
  }
  auto urls = urls_in(app.args(), schemes_);
  if (!urls.empty()) current_ = std::move(urls);
}

std::vector<std::string> DeepLinkPlugin::urls_in(const std::vector<std::string>& args,
                                                 const std::vector<std::string>& schemes) {
  std::vector<std::string> urls;
  for (const auto& arg : args) {
    for (const auto& scheme : schemes) {
      // A match needs the scheme, then ':', then at least one more character. With scheme
      // "lumora", "lumora:x" matches but "lumora:" does not; the break adds each argument once.
      if (arg.size() > scheme.size() + 1 && arg.compare(0, scheme.size(), scheme) == 0 &&
          arg[scheme.size()] == ':') {
        urls.push_back(arg);
        break;
      }
    }
  }
  return urls;
}

void DeepLinkPlugin::handle_arguments(App& app, const std::vector<std::string>& args) {
  auto urls = urls_in(args, schemes_);
  if (urls.empty()) return;
  current_ = urls;
  app.events().emit(kNewUrlEvent, urls);
}

bool DeepLinkPlugin::handle(App&, std::string_view command, const bridge::Invocation&,
                            bridge::Reply& reply) {
  if (command != "get_current") return false;
  // This is null until some URL has been seen.
  reply.ok(current_ ? nlohmann::json(*current_) : nlohmann::json());
  return true;
}

}  // namespace lumora
