#pragma once

namespace lumora::platform {

// Start-up measurement: with LUMORA_STARTUP_TRACE set, one line on standard error per step of
// the start, "startup-trace step=<name> epoch-ms=<time>"; without it, nothing.
void trace_startup_step(const char* step);

}  // namespace lumora::platform
