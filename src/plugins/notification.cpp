/*
 * Answers the page's notification commands by turning its JSON options into notification requests
 * for the desktop notification service made in setup, which must run before handle. Shows finish
 * asynchronously: a shared Gather counts the outstanding callbacks and answers the page's reply
 * once, with the first error or plain success. Permission, channel and listing commands are
 * answered at once with fixed values, and "cancel" or "remove_active" withdraw by id without
 * waiting for the server.
 */
#include "plugins/notification.hpp"

#include <mutex>

#include "config/product.hpp"
#include "shell/app.hpp"

namespace lumora {

namespace {

// Builds the argument error with the command's name, so the page sees which call had bad options.
bridge::ArgumentError bad_options(const bridge::Invocation& call, std::string_view why) {
  return bridge::ArgumentError("invalid args `options` for command `" + call.command +
                               "`: " + std::string(why));
}

// Several shows answered as one: the first failure, or success when all went well.
class Gather {
 public:
  // The count must equal the number of done calls and be nonzero: no reply is sent until the count
  // reaches zero, so handle answers an empty batch itself.
  Gather(std::size_t count, bridge::Reply reply) : left_(count), reply_(std::move(reply)) {}
  void done(std::optional<std::string> error) {
    // The lock keeps the count and the first error consistent when callbacks run on different
    // threads.
    std::lock_guard lock(mutex_);
    // Only the first error is kept; later ones are dropped.
    if (error && !error_) error_ = std::move(error);
    // The reply goes out only with the last callback: with a count of 3 and a failure on the
    // second, the error is sent after the third.
    if (--left_ > 0) return;
    if (error_) {
      reply_.error(*error_);
    } else {
      reply_.ok();
    }
  }

 private:
  std::mutex mutex_;
  std::size_t left_;
  std::optional<std::string> error_;
  bridge::Reply reply_;
};

// Ids of a "cancel" or "remove_active" call: numbers, or objects with an `id`.
std::vector<std::int64_t> ids_in(const nlohmann::json& args) {
  // Anything malformed yields no ids or is skipped without error: [3, {"id": 5}, "x"] gives [3,
  // 5], and args that are not an object give an empty list.
  std::vector<std::int64_t> ids;
  auto list = args.is_object() ? args.find("notifications") : args.end();
  if (list == args.end() || !list->is_array()) return ids;
  for (const auto& item : *list) {
    if (item.is_number_integer()) {
      ids.push_back(item.get<std::int64_t>());
    } else if (item.is_object() && item.contains("id") && item["id"].is_number_integer()) {
      ids.push_back(item["id"].get<std::int64_t>());
    }
  }
  return ids;
}

}  // namespace

// rfind gives npos when there is no ".desktop", and substr then keeps the whole name; "x.desktop"
// becomes "x".
void NotificationPlugin::setup(App& app) {
  std::string entry(config::kDesktopEntry);
  entry = entry.substr(0, entry.rfind(".desktop"));
  notifications_ =
      std::make_unique<platform::DesktopNotifications>(app.context().package.name, entry);
}

// An absent or null id leaves the request's default; an absent or null title or body becomes empty
// text; wrong types throw, except `silent`, which is ignored unless boolean.
platform::NotificationRequest NotificationPlugin::request_from(const bridge::Invocation& call,
                                                               const nlohmann::json& options) {
  if (!options.is_object()) throw bad_options(call, "expected an object");
  platform::NotificationRequest request;
  if (auto id = options.find("id"); id != options.end() && !id->is_null()) {
    if (!id->is_number_integer()) throw bad_options(call, "`id` must be an integer");
    request.id = id->get<std::int64_t>();
  }
  auto text = [&](const char* key) -> std::string {
    auto it = options.find(key);
    if (it == options.end() || it->is_null()) return {};
    if (!it->is_string()) throw bad_options(call, std::string("`") + key + "` must be a text");
    return it->get<std::string>();
  };
  request.title = text("title");
  request.body = text("body");
  if (auto silent = options.find("silent"); silent != options.end() && silent->is_boolean()) {
    request.silent = silent->get<bool>();
  }
  return request;
}

// Returning false means the command is not this plug-in's.
bool NotificationPlugin::handle(App&, std::string_view command, const bridge::Invocation& call,
                                bridge::Reply& reply) {
  if (command == "is_permission_granted") {
    reply.ok(true);
  } else if (command == "request_permission" || command == "permission_state" ||
             command == "check_permissions") {
    reply.ok("granted");
  } else if (command == "notify" || command == "show") {
    // Args that are not an object, or that lack `options`, are refused as missing.
    auto options = call.args.is_object() ? call.args.find("options") : call.args.end();
    if (options == call.args.end()) throw bad_options(call, "missing");
    auto request = request_from(call, *options);
    // A single show still goes through a Gather of one, so the moved reply is answered from the
    // callback.
    auto gather = std::make_shared<Gather>(1, std::move(reply));
    notifications_->show(std::move(request),
                         [gather](std::optional<std::string> error) { gather->done(error); });
  } else if (command == "batch") {
    auto list = call.args.is_object() ? call.args.find("notifications") : call.args.end();
    if (list == call.args.end() || !list->is_array()) {
      throw bridge::ArgumentError("invalid args `notifications` for command `" + call.command +
                                  "`: expected a list");
    }
    std::vector<platform::NotificationRequest> requests;
    // Every item is validated before any is shown, so one bad item throws and nothing appears.
    for (const auto& options : *list) requests.push_back(request_from(call, options));
    // An empty batch is answered here, because a Gather needs a nonzero count.
    if (requests.empty()) {
      reply.ok();
      return true;
    }
    auto gather = std::make_shared<Gather>(requests.size(), std::move(reply));
    for (auto& request : requests) {
      notifications_->show(std::move(request),
                           [gather](std::optional<std::string> error) { gather->done(error); });
    }
  } else if (command == "cancel" || command == "remove_active") {
    auto ids = ids_in(call.args);
    // Withdrawing is best effort: a notification the server already dropped is no failure.
    for (auto id : ids) notifications_->close(id, [](std::optional<std::string>) {});
    reply.ok();
  } else if (command == "get_active" || command == "get_pending" || command == "list_channels") {
    // No notifications or channels are tracked, so these lists are always empty.
    reply.ok(nlohmann::json::array());
  } else if (command == "create_channel" || command == "delete_channel" ||
             command == "register_action_types" || command == "register_listener") {
    reply.ok();
  } else {
    return false;
  }
  return true;
}

}  // namespace lumora
