#pragma once
#include <optional>
#include <string>

namespace lumora {

class App;

// Builds the tray icon "main" with its menu and registers its handlers. Answers the error text
// when the tray cannot be built.
std::optional<std::string> build_tray(App& app);

// The program's setup step: builds the tray; a failure is reported on stderr and survived.
void setup_step(App& app);

}  // namespace lumora
