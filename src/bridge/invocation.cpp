/*
 * Splits bridge command names into a plugin part and a command part, and reads typed values out of
 * a call's argument object. Both typed readers share one lookup. It throws ArgumentError naming
 * the command and the key when the key is absent. The reader then checks the JSON type and throws
 * a second ArgumentError stating the expected type.
 */
#include "bridge/invocation.hpp"

namespace lumora::bridge {

CommandName split_command(std::string_view name) {
  constexpr std::string_view kPrefix = "plugin:";
  // A name without the prefix is a bare command: the plugin is empty and the whole name is the
  // command.
  if (!name.starts_with(kPrefix)) return {{}, name};
  name.remove_prefix(kPrefix.size());
  std::size_t bar = name.find('|');
  // A prefixed name with no '|' gives both parts empty: "plugin:fs" yields {"", ""}, while
  // "plugin:fs|read" yields {"fs", "read"}.
  if (bar == std::string_view::npos) return {{}, {}};
  return {name.substr(0, bar), name.substr(bar + 1)};
}

namespace {

const nlohmann::json& require(const Invocation& call, std::string_view key) {
  // Arguments that are not an object (null, an array) are treated like a missing key instead of
  // being searched.
  auto it = call.args.is_object() ? call.args.find(key) : call.args.end();
  if (it == call.args.end()) {
    throw ArgumentError("invalid args `" + std::string(key) + "` for command `" + call.command +
                        "`: command " + call.command + " missing required key " + std::string(key));
  }
  return *it;
}

ArgumentError type_error(const Invocation& call, std::string_view key, std::string_view expected) {
  return ArgumentError("invalid args `" + std::string(key) + "` for command `" + call.command +
                       "`: expected " + std::string(expected));
}

}  // namespace

std::string string_arg(const Invocation& call, std::string_view key) {
  const auto& value = require(call, key);
  if (!value.is_string()) throw type_error(call, key, "a string");
  return value.get<std::string>();
}

std::int64_t int_arg(const Invocation& call, std::string_view key) {
  const auto& value = require(call, key);
  if (!value.is_number_integer()) throw type_error(call, key, "an integer");
  return value.get<std::int64_t>();
}

}  // namespace lumora::bridge
