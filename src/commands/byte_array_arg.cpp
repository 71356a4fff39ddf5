/*
 * Reads a call argument that must be a JSON array of integers 0 to 255 into a byte vector. When
 * the key is missing, the value is not an array or any element is not a byte, it throws the
 * bridge's ArgumentError in the same message forms as the other argument readers.
 */
#include "commands/byte_array_arg.hpp"

#include <string>

namespace lumora {

std::vector<std::uint8_t> byte_array_arg(const bridge::Invocation& call, std::string_view key) {
  const std::string name(key);
  const auto& args = call.args;
  auto it = args.is_object() ? args.find(name) : args.end();
  if (it == args.end()) {
    throw bridge::ArgumentError("invalid args `" + name + "` for command `" + call.command +
                                "`: command " + call.command + " missing required key " + name);
  }
  auto invalid = [&] {
    return bridge::ArgumentError("invalid args `" + name + "` for command `" + call.command +
                                 "`: expected an array of bytes (0 to 255)");
  };
  if (!it->is_array()) throw invalid();
  std::vector<std::uint8_t> bytes;
  // Room for every element is reserved up front. A single bad element aborts the whole read.
  bytes.reserve(it->size());
  for (const auto& element : *it) {
    if (!element.is_number_integer()) throw invalid();
    // Unsigned integers above 255 become -1 before any signed conversion, so a value too large for
    // int64 cannot wrap into range. 300 is refused this way, while 200 passes through.
    const auto value = element.is_number_unsigned()
                           ? (element.get<std::uint64_t>() > 255 ? -1 : element.get<std::int64_t>())
                           : element.get<std::int64_t>();
    if (value < 0 || value > 255) throw invalid();
    bytes.push_back(static_cast<std::uint8_t>(value));
  }
  return bytes;
}

}  // namespace lumora
