/*
 * Carries the page's update flow through the shared resource table. "check" stores an offer as a
 * resource whose id the page keeps; "download" and "download_and_install" take that id and stream
 * progress to a page channel, "download" then storing the verified package as a second resource;
 * "install" takes both ids. setup must run first: it finds the resource table and builds the
 * client from the "updater" settings, throwing when either is missing. Replies move into shared
 * pointers so the client's asynchronous callbacks can answer later.
 */
#include "plugins/updater.hpp"

#include <stdexcept>

#include "build_settings.hpp"
#include "plugins/updater_channel.hpp"
#include "plugins/updater_install_kind.hpp"
#include "shell/app.hpp"
#include "shell/main_window.hpp"
#include "shell/relaunch.hpp"
#include "shell/resource_commands.hpp"

namespace lumora {

namespace {

// An offer the page holds after a check.
struct UpdateResource final : bridge::Resource {
  explicit UpdateResource(UpdateOffer o) : offer(std::move(o)) {}
  UpdateOffer offer;
  // Blocks a second download of the same offer; every completion path clears it.
  bool busy = false;  // a download of it is under way
};

// A downloaded, verified package the page holds between "download" and "install".
struct PackageResource final : bridge::Resource {
  explicit PackageResource(UpdatePackage p) : package(std::move(p)) {}
  UpdatePackage package;
};

using SharedReply = std::shared_ptr<bridge::Reply>;

// Moves the reply into a shared pointer so copyable callbacks can hold it; the caller's reply is
// left moved-from.
SharedReply share(bridge::Reply& reply) {
  return std::make_shared<bridge::Reply>(std::move(reply));
}

// Rejects ids outside the 32-bit unsigned range, such as -1 or 4294967296, before the narrowing
// cast.
bridge::ResourceTable::Rid rid_arg(const bridge::Invocation& call, std::string_view key) {
  auto rid = bridge::int_arg(call, key);
  if (rid < 0 || rid > UINT32_MAX) {
    throw bridge::ArgumentError("invalid args `" + std::string(key) + "` for command `" +
                                call.command + "`: expected a resource id");
  }
  return static_cast<bridge::ResourceTable::Rid>(rid);
}

std::string invalid_rid(bridge::ResourceTable::Rid rid) {
  return "resource id " + std::to_string(rid) + " is invalid";
}

// The page's channel argument, delivered to the calling window (nothing once it is gone).
std::shared_ptr<ProgressChannel> channel_arg(App& app, const bridge::Invocation& call) {
  // A missing or unparsable `onEvent` is an argument error thrown before any work starts.
  auto it = call.args.is_object() ? call.args.find("onEvent") : call.args.end();
  auto id = it == call.args.end() ? std::nullopt : ProgressChannel::parse(*it);
  if (!id) {
    throw bridge::ArgumentError("invalid args `onEvent` for command `" + call.command +
                                "`: expected a channel");
  }
  // The sender keeps the window's label, not the window, and looks it up on each event, so events
  // after the window is gone are dropped.
  return std::make_shared<ProgressChannel>(
      *id, [app = &app, label = call.window_label](std::uint64_t callback,
                                                   const nlohmann::json& record) {
        if (MainWindow* window = app->window(label)) {
          window->evaluate("window.__LUMORA_BRIDGE__&&window.__LUMORA_BRIDGE__.runCallback(" +
                           std::to_string(callback) + "," + record.dump() + ")");
        }
      });
}

}  // namespace

// Throws when the resource commands plug-in, the "updater" settings, their endpoints or their
// public key are missing.
void UpdaterPlugin::setup(App& app) {
  auto* resources = app.plugin<ResourceCommands>();
  if (!resources) throw std::runtime_error("updater: the resource table is missing");
  resources_ = &resources->table();
  const auto& config = app.context().plugins.at("updater");
  UpdaterSettings settings;
  settings.endpoints = config.at("endpoints").get<std::vector<std::string>>();
  if (settings.endpoints.empty()) throw std::runtime_error("updater: no endpoint configured");
  settings.pubkey = parse_minisign_pubkey(config.at("pubkey").get<std::string>());
  settings.current_version = app.context().package.version;
  // A preset executable path takes precedence over the running program's own.
  settings.executable =
      executable_.empty() ? std::filesystem::path(executable_path()) : executable_;
  settings.max_package_bytes = build_settings::kUpdateMaxPackageBytes;
  client_ = std::make_unique<UpdateClient>(std::move(settings));
}

bool UpdaterPlugin::handle(App& app, std::string_view command, const bridge::Invocation& call,
                           bridge::Reply& reply) {
  if (command == "check") {
    check(reply);
  } else if (command == "download_and_install") {
    download_and_install(app, call, reply);
  } else if (command == "download") {
    download(app, call, reply);
  } else if (command == "install") {
    install(call, reply);
  } else {
    return false;
  }
  return true;
}

void UpdaterPlugin::check(bridge::Reply& reply) {
  // An error becomes an error reply, no offer becomes null, and an offer becomes a description
  // plus the id of its stored resource.
  client_->check(
      [this, reply = share(reply)](std::optional<UpdateOffer> offer, UpdateClient::Error error) {
        if (error) return reply->error(*error);
        if (!offer) return reply->ok(nullptr);
        nlohmann::json answer = {
            {"currentVersion", offer->current_version},
            {"version", offer->version},
            {"date", offer->date ? nlohmann::json(*offer->date) : nlohmann::json(nullptr)},
            {"body", offer->notes ? nlohmann::json(*offer->notes) : nlohmann::json(nullptr)},
            {"rawJson", offer->raw},
            // A system install is only told that the package manager has a new version.
            {"installKind",
             std::string(install_kind_name(install_kind(
                 executable_.empty() ? std::filesystem::path(executable_path()) : executable_)))},
        };
        // The offer is moved into the resource only after the answer copied its fields.
        answer["rid"] = resources_->add(std::make_shared<UpdateResource>(std::move(*offer)));
        reply->ok(answer);
      });
}

void UpdaterPlugin::download_and_install(App& app, const bridge::Invocation& call,
                                         bridge::Reply& reply) {
  // Argument errors throw here, before busy is set, so a bad call leaves the offer free.
  auto channel = channel_arg(app, call);
  auto rid = rid_arg(call, "rid");
  auto update = resources_->get_as<UpdateResource>(rid);
  if (!update) return reply.error(invalid_rid(rid));
  if (update->busy) return reply.error("this update is already being downloaded");
  update->busy = true;
  client_->download_and_install(
      update->offer, [channel](const nlohmann::json& event) { channel->send(event); },
      [update, channel, reply = share(reply)](UpdateClient::Error error) {
        // Busy is cleared and the channel ended whether or not the install succeeded.
        update->busy = false;
        channel->end();
        if (error) return reply->error(*error);
        reply->ok(nullptr);
      });
}

void UpdaterPlugin::download(App& app, const bridge::Invocation& call, bridge::Reply& reply) {
  auto channel = channel_arg(app, call);
  auto rid = rid_arg(call, "rid");
  auto update = resources_->get_as<UpdateResource>(rid);
  if (!update) return reply.error(invalid_rid(rid));
  if (update->busy) return reply.error("this update is already being downloaded");
  update->busy = true;
  // One shared reply serves both the download callback and the nested verify callback.
  auto shared = share(reply);
  client_->download(
      update->offer, [channel](const nlohmann::json& event) { channel->send(event); },
      [this, update, channel, shared](UpdatePackage package, UpdateClient::Error error) {
        // The channel ends when the download does, before verification.
        channel->end();
        if (error) {
          update->busy = false;
          return shared->error(*error);
        }
        // Only a package that passed its check is handed to the page.
        client_->verify(update->offer, package,
                        [this, update, package, shared](UpdateClient::Error error) {
                          // Busy stays set through verification, so no second download starts
                          // while a package is checked.
                          update->busy = false;
                          if (error) return shared->error(*error);
                          // The page receives the id of the stored, verified package.
                          shared->ok(resources_->add(std::make_shared<PackageResource>(package)));
                        });
      });
}

void UpdaterPlugin::install(const bridge::Invocation& call, bridge::Reply& reply) {
  // Both resources must exist; an unknown id is answered with an error before anything is taken.
  auto update_rid = rid_arg(call, "updateRid");
  auto bytes_rid = rid_arg(call, "bytesRid");
  auto update = resources_->get_as<UpdateResource>(update_rid);
  if (!update) return reply.error(invalid_rid(update_rid));
  auto package = resources_->get_as<PackageResource>(bytes_rid);
  if (!package) return reply.error(invalid_rid(bytes_rid));
  // The bytes are released once installed, as their resource was handed over for it.
  resources_->take(bytes_rid);
  client_->install(update->offer, package->package,
                   [reply = share(reply)](UpdateClient::Error error) {
                     if (error) return reply->error(*error);
                     reply->ok(nullptr);
                   });
}

}  // namespace lumora
