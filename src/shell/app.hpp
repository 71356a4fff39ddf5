#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/event_bus.hpp"
#include "bridge/invocation.hpp"
#include "bridge/reply.hpp"
#include "config/app_context.hpp"
#include "platform/gobject_ptr.hpp"
#include "shell/plugin.hpp"
#include "shell/run_event.hpp"
#include "shell/stream_routes.hpp"
#include "shell/tray_icon.hpp"

using WebKitWebContext = struct _WebKitWebContext;

namespace lumora {

class MainWindow;
class App;

// The program's own command handler: true when it handled the call.
using CommandHandler = std::function<bool(App&, const bridge::Invocation&, bridge::Reply&)>;
using SetupStep = std::function<void(App&)>;
using RunEventHandler = std::function<void(App&, RunEvent)>;

// The window shell: plug-ins, the one window, the command bridge and the event loop.
class App {
 public:
  App(config::ApplicationContext context, std::vector<std::string> args);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const config::ApplicationContext& context() const { return context_; }
  // The arguments the program was started with (without the program name).
  const std::vector<std::string>& args() const { return args_; }
  // Started by a WebDriver session (the "--automation" argument).
  bool automation() const { return automation_; }

  MainWindow* window(std::string_view label);
  Plugin* plugin(std::string_view name);
  template <typename T>
  T* plugin() {
    for (auto& p : plugins_) {
      if (auto* typed = dynamic_cast<T*>(p.get())) return typed;
    }
    return nullptr;
  }
  bridge::EventBus& events() { return events_; }
  // Paths of the internal origin that plug-ins answer with streams of their own.
  StreamRoutes& stream_routes() { return stream_routes_; }

  // Tray icons stay registered with the application for its whole run.
  void add_tray(std::string id, std::unique_ptr<TrayIcon> tray);
  TrayIcon* tray(std::string_view id);

  // Ends the event loop; run() then returns code after cleanup.
  void exit(int code);
  // Ends the event loop and starts the program again from the same executable after cleanup.
  void restart();

  // Entry of every bridge call from a window's page.
  void invoke(bridge::Invocation call, bridge::Reply reply);

  // Runs the loop until exit; returns the exit code.
  int run(RunEventHandler handler);

 private:
  friend class AppBuilder;
  void on_ready();
  void create_windows();
  void cleanup();

  config::ApplicationContext context_;
  std::vector<std::string> args_;
  bool automation_ = false;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupStep setup_;
  CommandHandler command_handler_;
  RunEventHandler run_handler_;
  GObjectPtr<WebKitWebContext> web_context_;
  std::vector<std::unique_ptr<MainWindow>> windows_;
  std::vector<std::pair<std::string, std::unique_ptr<TrayIcon>>> trays_;
  bridge::EventBus events_;
  StreamRoutes stream_routes_;
  int exit_code_ = 0;
  bool restart_requested_ = false;
  bool loop_running_ = false;
  bool exiting_ = false;
};

class AppBuilder {
 public:
  AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
  AppBuilder& setup(SetupStep step);
  AppBuilder& invoke_handler(CommandHandler handler);
  // Registers the shell's core command groups after the program's plug-ins, runs every plug-in's
  // setup and initialises the toolkit. Throws when the application cannot be built.
  std::unique_ptr<App> build(config::ApplicationContext context, std::vector<std::string> args);

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupStep setup_;
  CommandHandler command_handler_;
};

}  // namespace lumora
