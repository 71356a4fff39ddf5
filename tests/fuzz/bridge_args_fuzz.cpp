// Fuzzes the decoding of what a page sends over the bridge: command names, typed arguments and
// event targets. Any failure must be the bridge's own argument error, never another exception.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/event_bus.hpp"
#include "bridge/invocation.hpp"

using lumora::bridge::ArgumentError;
using lumora::bridge::EventBus;
using lumora::bridge::EventTarget;
using lumora::bridge::Invocation;

namespace {

// Aborting turns any broken property into a crash that the fuzzer records, whichever exception the
// code under test might otherwise throw.
void check(bool ok) {
  if (!ok) std::abort();
}

// Checks the three shapes split_command must give. A name without the "plugin:" prefix comes back
// whole with no plugin. A prefixed name with no '|' yields two empty parts. Otherwise the split
// falls at the first '|': "plugin:fs|read|x" gives plugin "fs" and command "read|x", so the two
// parts join back into the rest.
void check_command_name(std::string_view name) {
  auto [plugin, command] = lumora::bridge::split_command(name);
  constexpr std::string_view kPrefix = "plugin:";
  if (!name.starts_with(kPrefix)) {
    check(plugin.empty() && command == name);
    return;
  }
  std::string_view rest = name.substr(kPrefix.size());
  if (rest.find('|') == std::string_view::npos) {
    check(plugin.empty() && command.empty());
    return;
  }
  check(plugin.find('|') == std::string_view::npos);
  check(std::string(plugin) + "|" + std::string(command) == rest);
}

// For each key a page may send, string_arg must return exactly the stored JSON string or throw an
// ArgumentError that names the command. int_arg may succeed only on an integer member. Any other
// exception escapes and fails the run.
void check_arguments(const Invocation& call) {
  for (const char* key : {"key", "url", "event", "rid", "count", "handler", "eventId"}) {
    try {
      std::string value = lumora::bridge::string_arg(call, key);
      check(call.args.is_object() && call.args.at(key).get<std::string>() == value);
    } catch (const ArgumentError& e) {
      check(std::string_view(e.what()).find(call.command) != std::string_view::npos);
    }
    try {
      std::int64_t value = lumora::bridge::int_arg(call, key);
      check(call.args.is_object() && call.args.at(key).is_number_integer());
      (void)value;
    } catch (const ArgumentError&) {
    }
  }
}

// std::invalid_argument is the only accepted refusal. A string becomes an AnyLabel target carrying
// that label, and a non-Any target built from an object must carry the object's label.
void check_target(const nlohmann::json& value) {
  EventTarget target;
  try {
    target = EventTarget::from_json(value);
  } catch (const std::invalid_argument&) {
    return;
  }
  if (value.is_string()) {
    check(target.kind == EventTarget::Kind::AnyLabel && target.label == value.get<std::string>());
  } else if (target.kind != EventTarget::Kind::Any) {
    check(value.is_object() && value.at("label").get<std::string>() == target.label);
  }
  // A listener on window "main" for everything hears an event sent to any target that names
  // "main" or nobody in particular.
  EventBus bus;
  std::size_t delivered = 0;
  // Deliveries are counted apart from emit's result, so the count it returns must match what
  // really reached the callback.
  bus.set_deliver([&](const std::string&, std::uint64_t, const nlohmann::json&) { ++delivered; });
  bus.listen("main", "e", EventTarget{}, 1);
  std::size_t reached = bus.emit("e", value, target);
  check(reached == delivered && reached <= 1);
  // A target of kind Any must reach the single listener.
  if (target.kind == EventTarget::Kind::Any) check(reached == 1);
}

}  // namespace

// The same bytes are tried as a command name first and then, if they parse as JSON, as invocation
// arguments and as an event target.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  check_command_name(input);

  // With exceptions off, malformed JSON becomes a discarded value instead of a parse error
  // escaping the harness.
  auto args = nlohmann::json::parse(input, nullptr, /*allow_exceptions=*/false);
  if (args.is_discarded()) return 0;
  // check_arguments expects every ArgumentError message to contain this command name.
  Invocation call{"plugin:fuzz|args", args, "main"};
  check_arguments(call);
  check_target(args);
  if (args.is_object() && args.contains("target")) check_target(args["target"]);
  // Command names that arrive inside JSON pass through string unescaping, which reaches forms raw
  // bytes cannot.
  if (args.is_object() && args.contains("cmd") && args["cmd"].is_string()) {
    check_command_name(args["cmd"].get<std::string>());
  }
  return 0;
}
