#pragma once

namespace lumora {

class App;

// Brings the window "main" forward: un-minimize, show, focus, each independent of the others'
// success. Does nothing when there is no such window; never reports an error.
void show_main(App& app);

}  // namespace lumora
