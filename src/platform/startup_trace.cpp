/*
 * Prints one timestamped line per start-up step to standard error; the environment variable is
 * read once, on the first call.
 */
#include "platform/startup_trace.hpp"

#include <glib.h>

#include <cstdio>
#include <cstdlib>

namespace lumora::platform {

void trace_startup_step(const char* step) {
  static const bool enabled = std::getenv("LUMORA_STARTUP_TRACE") != nullptr;
  if (!enabled) return;
  std::fprintf(stderr, "startup-trace step=%s epoch-ms=%.3f\n", step,
               static_cast<double>(g_get_real_time()) / 1000.0);
  std::fflush(stderr);
}

}  // namespace lumora::platform
