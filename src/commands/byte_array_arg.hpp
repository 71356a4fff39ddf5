#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "bridge/invocation.hpp"

namespace lumora {

// A byte string argument: an array of whole numbers 0 to 255. Anything else is rejected with the
// bridge's argument error, naming the command and the key.
std::vector<std::uint8_t> byte_array_arg(const bridge::Invocation& call, std::string_view key);

}  // namespace lumora
