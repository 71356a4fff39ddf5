/*
 * Brings the "main" window forward by un-minimizing, showing and focusing it, ignoring each
 * result.
 */
#include "shell/show_main.hpp"

#include "shell/app.hpp"
#include "shell/main_window.hpp"

namespace lumora {

void show_main(App& app) {
  MainWindow* window = app.window("main");
  if (!window) return;
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
}

}  // namespace lumora
