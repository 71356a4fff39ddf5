#pragma once

namespace lumora {

// WebKit opens its remote inspector (over its own protocol or HTTP) to anyone who can reach the
// port named by one of its WEBKIT_INSPECTOR_* variables, and the inspector can run script in the
// page. Clears every such variable before the engine starts; a WebDriver session keeps only the
// one its driver sets.
void clear_inspector_environment(bool automation);

}  // namespace lumora
