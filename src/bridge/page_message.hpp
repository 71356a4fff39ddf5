#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "bridge/invocation.hpp"

namespace lumora::bridge {

// A fresh random key for one window's bridge object. Only the script the shell puts into the main
// frame knows it and sends it with every call; script message handlers are reachable from every
// frame, so a call without it came from somewhere else (an embedded frame of another origin) and is
// refused.
std::string new_page_key();

// The largest message the page may post: room for the biggest picture "copy_image_png" carries
// as a JSON array of byte values, and a bound on what the parser is asked to build.
inline constexpr std::size_t kMaxPageMessageBytes = 256u << 20;

// Reads what the page posted, {cmd, args, key} as JSON text, into a call of the window `label`.
// Throws std::invalid_argument for a malformed, too large or too deeply nested message, and for one
// without the window's key.
Invocation read_page_message(std::string_view json_text, std::string_view key,
                             const std::string& label);

}  // namespace lumora::bridge
