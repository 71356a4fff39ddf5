#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/atomic_file_replace.hpp"
#include "platform/minisign.hpp"
#include "plugins/updater_manifest.hpp"

namespace lumora {

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // manifest URLs, tried in order
  platform::MinisignPublicKey pubkey;
  std::string current_version;
  std::filesystem::path executable;  // the file an update replaces
  std::string target = std::string(kUpdateTarget);
  // The largest package taken; the download stops with an error past it.
  std::uint64_t max_package_bytes = 256ull * 1024 * 1024;
};

// A package as downloaded: a file beside the executable, removed unless it is installed; shared so
// a worker thread can check it while the page holds it.
using UpdatePackage = std::shared_ptr<platform::StagedFile>;

// The updater's work: the manifest check and the package download run asynchronously on the
// calling thread's main context; checking the signature and replacing the executable run on a
// worker thread. Every callback comes back on the calling thread's main context, exactly once
// (never after the client is gone). A failure is reported as its text.
class UpdateClient {
 public:
  using Error = std::optional<std::string>;
  // { "event": "Started", "data": { "contentLength"? } }, { "event": "Progress", "data":
  // { "chunkLength" } } for every chunk, then { "event": "Finished" }.
  using EventSink = std::function<void(const nlohmann::json& event)>;

  explicit UpdateClient(UpdaterSettings settings);
  ~UpdateClient();
  UpdateClient(const UpdateClient&) = delete;
  UpdateClient& operator=(const UpdateClient&) = delete;

  const UpdaterSettings& settings() const;

  // The offer of the first endpoint that answers; nothing when there is no newer version.
  void check(std::function<void(std::optional<UpdateOffer>, Error)> done);
  // Streams the offer's package into a file beside the executable, reporting progress; the bytes
  // are not checked yet. The size the server declares is only reported, never relied on.
  void download(const UpdateOffer& offer, EventSink on_event,
                std::function<void(UpdatePackage, Error)> done);
  // Checks the package's version and signature.
  void verify(const UpdateOffer& offer, UpdatePackage package, std::function<void(Error)> done);
  // Checks the package, then puts it in place of the executable.
  void install(const UpdateOffer& offer, UpdatePackage package, std::function<void(Error)> done);
  // download, then install.
  void download_and_install(const UpdateOffer& offer, EventSink on_event,
                            std::function<void(Error)> done);

  // Largest chunk one progress event reports.
  static constexpr std::size_t kChunkSize = 64 * 1024;
  // Largest manifest answer read.
  static constexpr std::size_t kMaxManifestBytes = 1024 * 1024;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace lumora
