#pragma once
#include "bridge/invocation.hpp"
#include "bridge/reply.hpp"
#include "platform/idle_time.hpp"

namespace lumora {

// "system_idle_seconds": whole seconds since the last keyboard or pointer input, or null when
// the system cannot tell.
void system_idle_seconds(platform::IdleTime& idle, const bridge::Invocation& call,
                         bridge::Reply& reply);

}  // namespace lumora
