/*
 * App owns the plug-ins, windows and tray icons and drives a single GTK main loop. AppBuilder
 * collects the plug-ins and handlers, moves them into an App, runs each plug-in's setup and
 * initialises GTK. run queues on_ready to run as soon as the loop starts. on_ready creates the
 * window, passes it to each plug-in's window_created and then runs the setup step. exit stops the
 * loop; run then reports Exit, calls cleanup (plug-ins' exiting in reverse order, then trays and
 * windows) and relaunches if a restart was requested.
 */
#include "shell/app.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/callback_guard.hpp"
#include "platform/startup_trace.hpp"
#include "shell/automation.hpp"
#include "shell/core_commands.hpp"
#include "shell/main_window.hpp"
#include "shell/relaunch.hpp"
#include "shell/web_context.hpp"

namespace lumora {

App::App(config::ApplicationContext context, std::vector<std::string> args)
    : context_(std::move(context)), args_(std::move(args)) {
  automation_ = std::find(args_.begin(), args_.end(), kAutomationArgument) != args_.end();
  // An event goes to the window whose label matches and is dropped when there is none. For handler
  // 7 and the record {"a":1}, the page runs "...runCallback(7,{"a":1})", but only if the bridge
  // object exists.
  events_.set_deliver(
      [this](const std::string& label, std::uint64_t handler, const nlohmann::json& record) {
        if (MainWindow* w = window(label)) {
          w->evaluate("window.__LUMORA_BRIDGE__&&window.__LUMORA_BRIDGE__.runCallback(" +
                      std::to_string(handler) + "," + record.dump() + ")");
        }
      });
}

App::~App() = default;

MainWindow* App::window(std::string_view label) {
  for (auto& w : windows_) {
    if (w->label() == label) return w.get();
  }
  return nullptr;
}

Plugin* App::plugin(std::string_view name) {
  for (auto& p : plugins_) {
    if (p->name() == name) return p.get();
  }
  return nullptr;
}

void App::add_tray(std::string id, std::unique_ptr<TrayIcon> tray) {
  trays_.emplace_back(std::move(id), std::move(tray));
}

TrayIcon* App::tray(std::string_view id) {
  for (auto& [tray_id, tray] : trays_) {
    if (tray_id == id) return tray.get();
  }
  return nullptr;
}

void App::exit(int code) {
  // The code is updated on every call, so the last one wins; the Exit handler and the loop quit
  // happen only on the first call.
  exit_code_ = code;
  if (exiting_) return;
  exiting_ = true;
  if (run_handler_) run_handler_(*this, RunEvent::ExitRequested);
  // If the loop has not started yet, exiting_ makes run skip gtk_main.
  if (loop_running_) gtk_main_quit();
}

void App::restart() {
  restart_requested_ = true;
  exit(0);
}

void App::invoke(bridge::Invocation call, bridge::Reply reply) {
  try {
    // The program's handler goes first and can answer any command, since no capability check
    // applies to it.
    if (command_handler_ && command_handler_(*this, call, reply)) return;
    auto name = bridge::split_command(call.command);
    if (name.plugin.empty()) {
      reply.error("command " + call.command + " not found");
      return;
    }
    // Permission is checked per window label and full command name.
    if (!context_.capabilities.allows(call.window_label, call.command)) {
      reply.error(call.command + " not allowed on window \"" + call.window_label + "\"");
      return;
    }
    Plugin* target = plugin(name.plugin);
    // An unknown plug-in and a plug-in that does not handle the command both give the same "not
    // found" reply.
    if (!target || !target->handle(*this, name.command, call, reply)) {
      reply.error("command " + call.command + " not found");
    }
  } catch (const std::exception& e) {
    // An exception from any handler becomes an error reply instead of reaching the event loop.
    reply.error(e.what());
  }
}

void App::create_windows() {
  // The web context is created once and reused.
  if (!web_context_) web_context_ = create_web_context(*this);
  platform::trace_startup_step("web-context");
  auto window = std::make_unique<MainWindow>(*this, context_.main_window, web_context_.get());
  platform::trace_startup_step("window");
  MainWindow& created = *window;
  windows_.push_back(std::move(window));
  // Plug-ins see the window before it loads and is shown, so a restored size takes effect before
  // it first appears.
  for (auto& p : plugins_) p->window_created(*this, created);
  created.load_and_show();
  platform::trace_startup_step("page-requested");
}

void App::on_ready() {
  try {
    create_windows();
    if (setup_) setup_(*this);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed to setup app: %s\n", e.what());
    std::abort();
  }
  if (run_handler_) run_handler_(*this, RunEvent::Ready);
}

void App::cleanup() {
  // Reverse order: the core command groups, added last, get exiting first.
  for (auto it = plugins_.rbegin(); it != plugins_.rend(); ++it) (*it)->exiting(*this);
  trays_.clear();
  windows_.clear();
}

int App::run(RunEventHandler handler) {
  run_handler_ = std::move(handler);
  // Because of the high priority, on_ready runs before ordinary idle work once gtk_main starts.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer self) -> gboolean {
        platform::guard_callback("app", [self] { static_cast<App*>(self)->on_ready(); });
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  // A termination request from the session ends the program the normal way, so its window
  // state is saved.
  auto on_signal = [](gpointer self) -> gboolean {
    platform::guard_callback("app", [self] { static_cast<App*>(self)->exit(0); });
    // Staying connected means a repeated signal calls exit again, which only updates the exit
    // code.
    return G_SOURCE_CONTINUE;
  };
  guint sigterm = g_unix_signal_add(SIGTERM, on_signal, this);
  guint sigint = g_unix_signal_add(SIGINT, on_signal, this);
  loop_running_ = true;
  if (!exiting_) gtk_main();
  g_source_remove(sigterm);
  g_source_remove(sigint);
  loop_running_ = false;
  if (run_handler_) run_handler_(*this, RunEvent::Exit);
  cleanup();
  // The relaunch happens after cleanup, so the plug-ins have saved their state before the new
  // process starts.
  if (restart_requested_) lumora::relaunch(args_);
  return exit_code_;
}

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

AppBuilder& AppBuilder::setup(SetupStep step) {
  setup_ = std::move(step);
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
  command_handler_ = std::move(handler);
  return *this;
}

std::unique_ptr<App> AppBuilder::build(config::ApplicationContext context,
                                       std::vector<std::string> args) {
  auto app = std::make_unique<App>(std::move(context), std::move(args));
  // The core groups come after the program's plug-ins, so plugin(name) finds the program's own
  // plug-in first when names collide.
  for (auto& core : core_command_groups()) plugins_.push_back(std::move(core));
  app->plugins_ = std::move(plugins_);
  app->setup_ = std::move(setup_);
  app->command_handler_ = std::move(command_handler_);
  // Plug-in setup runs before GTK is initialised.
  for (auto& p : app->plugins_) p->setup(*app);
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open the display");
  platform::trace_startup_step("gtk-init");
  g_set_application_name(app->context().package.name.c_str());
  g_set_prgname(app->context().package.identifier.c_str());
  return app;
}

}  // namespace lumora
