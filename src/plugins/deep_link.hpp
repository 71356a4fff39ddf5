#pragma once
#include <optional>
#include <string>
#include <vector>

#include "shell/plugin.hpp"

namespace lumora {

inline constexpr std::string_view kNewUrlEvent = "deep-link://new-url";

// "deep-link": the "lumora:" URLs the program was started with, and those a later launch hands
// over while it runs.
class DeepLinkPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "deep-link"; }
  void setup(App& app) override;
  bool handle(App& app, std::string_view command, const bridge::Invocation& call,
              bridge::Reply& reply) override;

  // Takes the URLs of the configured schemes out of an argument list; when there are any they
  // become the current ones and the page is told.
  void handle_arguments(App& app, const std::vector<std::string>& args);

  const std::optional<std::vector<std::string>>& current() const { return current_; }

  // The arguments that are URLs of one of the schemes.
  static std::vector<std::string> urls_in(const std::vector<std::string>& args,
                                          const std::vector<std::string>& schemes);

 private:
  std::vector<std::string> schemes_;
  std::optional<std::vector<std::string>> current_;
};

}  // namespace lumora
