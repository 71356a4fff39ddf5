#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/minisign.hpp"
#include "plugins/updater_client.hpp"
#include "shell/plugin.hpp"

namespace lumora {

namespace bridge {
class ResourceTable;
}

using platform::MinisignPublicKey;
using platform::parse_minisign_pubkey;

// "updater": signed update packages from the configured manifest endpoints. "check" answers the
// offer as a resource of the page; "download_and_install" streams the package with progress on the
// page's channel, checks its signature and replaces the program's executable ("download" and
// "install" are the same two steps apart). The restart is the "process" plug-in's.
class UpdaterPlugin final : public Plugin {
 public:
  // `executable`: the file an update replaces; empty for the running program's own.
  explicit UpdaterPlugin(std::filesystem::path executable = {})
      : executable_(std::move(executable)) {}
  std::string_view name() const override { return "updater"; }
  // Needs the shell's resource table, so it is set up after the core groups are registered.
  void setup(App& app) override;
  bool handle(App& app, std::string_view command, const bridge::Invocation& call,
              bridge::Reply& reply) override;

 private:
  void check(bridge::Reply& reply);
  void download_and_install(App& app, const bridge::Invocation& call, bridge::Reply& reply);
  void download(App& app, const bridge::Invocation& call, bridge::Reply& reply);
  void install(const bridge::Invocation& call, bridge::Reply& reply);

  std::filesystem::path executable_;
  std::unique_ptr<UpdateClient> client_;
  bridge::ResourceTable* resources_ = nullptr;
};

}  // namespace lumora
