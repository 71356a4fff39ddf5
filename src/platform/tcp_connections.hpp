#pragma once
#include <cstddef>
#include <optional>

namespace lumora::platform {

// The TCP connections this process holds open (established, or closed by the peer but not yet
// by us), as the kernel lists them; nullopt where the system cannot tell.
std::optional<std::size_t> own_tcp_connections();

}  // namespace lumora::platform
