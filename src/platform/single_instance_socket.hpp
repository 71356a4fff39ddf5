#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "platform/gobject_ptr.hpp"

namespace lumora::platform {

// What a later copy hands to the running one.
struct LaunchMessage {
  std::vector<std::string> args;
  std::string cwd;
};

std::string encode_launch_message(const LaunchMessage& message);
std::optional<LaunchMessage> decode_launch_message(std::string_view text);

// The outcome of trying to reach a running copy.
enum class DeliveryResult {
  Delivered,   // a running copy took the message: this copy should end
  NoInstance,  // nobody listens (no socket, or a stale one)
  Failed,      // something is there but the message did not get through
};

// Sends the message to the copy listening at path. Refuses a socket file that is not ours.
DeliveryResult deliver_launch_message(const std::filesystem::path& path,
                                      const LaunchMessage& message, std::string& error);

// Listens for later copies on the main loop; only peers of the same user are heard.
class LaunchListener {
 public:
  using Handler = std::function<void(LaunchMessage)>;
  // Takes the socket path (removing a stale socket of ours first); nothing on failure.
  static std::unique_ptr<LaunchListener> listen(const std::filesystem::path& path, Handler handler,
                                                std::string& error);
  ~LaunchListener();

 private:
  LaunchListener(std::filesystem::path path, Handler handler);
  static gboolean on_incoming(GSocketService*, GSocketConnection*, GObject*, gpointer self);

  std::filesystem::path path_;
  Handler handler_;
  GObjectPtr<GSocketService> service_;
};

}  // namespace lumora::platform
