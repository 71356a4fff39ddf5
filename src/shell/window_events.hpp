#pragma once
#include <string_view>

namespace lumora {

class MainWindow;

// Events a window reports to its page.
inline constexpr std::string_view kCloseRequestedEvent = "lumora://close-requested";
inline constexpr std::string_view kFocusEvent = "lumora://focus";
inline constexpr std::string_view kBlurEvent = "lumora://blur";

// Wires a window's toolkit signals to the application: close requests (the page decides when it
// listens for them), focus changes, page reloads and closing by an automation session.
void connect_window_events(MainWindow& window);

}  // namespace lumora
