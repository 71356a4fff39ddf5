#pragma once
#include <webkit2/webkit2.h>

#include <string_view>

namespace lumora {

class App;

// The argument with which WebDriver starts the program for a session.
inline constexpr std::string_view kAutomationArgument = "--automation";

// Lets a WebDriver session drive the main web view.
void enable_automation(App& app, WebKitWebContext* context);

}  // namespace lumora
