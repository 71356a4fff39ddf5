#pragma once
#include <webkit2/webkit2.h>

#include "platform/gobject_ptr.hpp"

namespace lumora {

class App;

// The web context of the program's pages: persistent website data under the user's data
// directory, and the internal origin that answers from the embedded UI bundle.
GObjectPtr<WebKitWebContext> create_web_context(App& app);

}  // namespace lumora
