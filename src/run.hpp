#pragma once

namespace lumora {

// The whole life of the process; returns the exit code when the event loop has ended.
int run();

}  // namespace lumora
