#pragma once

namespace lumora {

// Events of the event loop handed to the program's run-event handler.
enum class RunEvent {
  Ready,          // the loop runs; the main window and the setup step come first
  Reopen,         // the user re-activated the running application
  ExitRequested,  // the last window is going away
  Exit,           // the loop has ended; cleanup follows
};

}  // namespace lumora
