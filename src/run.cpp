/*
 * Starts the program: records startup steps, prepares process state, registers the plug-ins with
 * an AppBuilder, builds the App and runs its event loop until it returns the exit code. The
 * registration order matters: App runs each plug-in's setup and window_created in this order and
 * its exiting in reverse. The builder appends the core command groups after these plug-ins.
 */
#include "run.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "commands/dispatcher.hpp"
#include "config/app_context.hpp"
#include "platform/process_args.hpp"
#include "platform/startup_trace.hpp"
#include "platform/type_registration.hpp"
#include "plugins/autostart.hpp"
#include "plugins/clipboard_manager.hpp"
#include "plugins/deep_link.hpp"
#include "plugins/dialog.hpp"
#include "plugins/http.hpp"
#include "plugins/notification.hpp"
#include "plugins/opener.hpp"
#include "plugins/process.hpp"
#include "plugins/single_instance.hpp"
#include "plugins/updater.hpp"
#include "plugins/window_state.hpp"
#include "shell/app.hpp"
#include "shell/automation.hpp"
#include "shell/build_tray.hpp"
#include "shell/inspector_environment.hpp"
#include "shell/relaunch.hpp"
#include "shell/show_main.hpp"

namespace lumora {

namespace {

void on_run_event(App& app, RunEvent event) {
  // Only Reopen has an effect here; every other run event is ignored.
  if (event == RunEvent::Reopen) show_main(app);
}

}  // namespace

int run() {
  platform::trace_startup_step("main");
  platform::register_types_before_threads();
  auto args = platform::process_args();
  bool automation = false;
  // Any argument equal to kAutomationArgument turns automation on.
  for (const auto& arg : args) automation = automation || arg == kAutomationArgument;
  clear_inspector_environment(automation);
  (void)executable_path();  // resolved now, before an update can replace the file

  AppBuilder builder;
  builder.plugin(std::make_unique<SingleInstancePlugin>(
      [](App& app, const std::vector<std::string>&, const std::string&) { show_main(app); }));
  builder.plugin(std::make_unique<DeepLinkPlugin>());
  builder.plugin(std::make_unique<HttpPlugin>());
  builder.plugin(std::make_unique<NotificationPlugin>());
  builder.plugin(std::make_unique<AutostartPlugin>());
  builder.plugin(std::make_unique<WindowStatePlugin>());
  builder.plugin(std::make_unique<OpenerPlugin>());
  builder.plugin(std::make_unique<UpdaterPlugin>());
  builder.plugin(std::make_unique<ProcessPlugin>());
  builder.plugin(std::make_unique<DialogPlugin>());
  builder.plugin(std::make_unique<ClipboardManagerPlugin>());
  builder.setup([](App& app) {
    // The page asks for the token as soon as its first script runs: read it while the web
    // process starts.
    load_session_token_early();
    setup_step(app);
  });
  // dispatch_command sees every bridge call first, before the capability check and the plug-in
  // lookup in App::invoke.
  builder.invoke_handler(dispatch_command);

  auto context = config::materialize_context_on_large_stack();
  platform::trace_startup_step("configuration");

  std::unique_ptr<App> app;
  try {
    app = builder.build(std::move(context), std::move(args));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error while building the application: %s\n", e.what());
    // Any failure while building, such as having no display or a plug-in setup that throws, is
    // printed and ends the process without an exit code.
    std::abort();
  }
  return app->run(on_run_event);
}

}  // namespace lumora
