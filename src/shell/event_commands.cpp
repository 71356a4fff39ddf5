/*
 * Serves the page's event commands by checking arguments and passing them to the application's
 * event bus. listen registers a handler for the calling window and replies with the bus's answer.
 * unlisten removes one by id, emit sends to all listeners, and emit_to sends to a given target.
 */
#include "shell/event_commands.hpp"

#include "shell/app.hpp"

namespace lumora {

namespace {

std::uint64_t id_arg(const bridge::Invocation& call, std::string_view key) {
  auto value = bridge::int_arg(call, key);
  // A negative value such as -1 is refused with an ArgumentError instead of wrapping to a huge
  // unsigned id.
  if (value < 0)
    throw bridge::ArgumentError("invalid args `" + std::string(key) + "` for command `" +
                                call.command + "`: negative id");
  return static_cast<std::uint64_t>(value);
}

bridge::EventTarget target_arg(const bridge::Invocation& call) {
  try {
    // An absent target is passed on as JSON null; a parse failure is rethrown as an ArgumentError
    // naming the command.
    return bridge::EventTarget::from_json(call.args.value("target", nlohmann::json()));
  } catch (const std::invalid_argument& e) {
    throw bridge::ArgumentError("invalid args `target` for command `" + call.command +
                                "`: " + e.what());
  }
}

}  // namespace

bool EventCommands::handle(App& app, std::string_view command, const bridge::Invocation& call,
                           bridge::Reply& reply) {
  auto& bus = app.events();
  if (command == "listen") {
    auto event = bridge::string_arg(call, "event");
    reply.ok(bus.listen(call.window_label, event, target_arg(call), id_arg(call, "handler")));
  } else if (command == "unlisten") {
    bus.unlisten(bridge::string_arg(call, "event"), id_arg(call, "eventId"));
    reply.ok();
  } else if (command == "emit") {
    bus.emit(bridge::string_arg(call, "event"), call.args.value("payload", nlohmann::json()));
    reply.ok();
  } else if (command == "emit_to") {
    bus.emit(bridge::string_arg(call, "event"), call.args.value("payload", nlohmann::json()),
             target_arg(call));
    reply.ok();
  } else {
    // False tells the caller this group has no such command.
    return false;
  }
  return true;
}

}  // namespace lumora
