#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "config/window_config.hpp"
#include "shell/announcer.hpp"

namespace lumora {

class App;

// The window "main": a toolkit window holding the web view that shows the UI bundle.
class MainWindow {
 public:
  MainWindow(App& app, const config::WindowConfig& config, WebKitWebContext* context);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  App& app() const { return app_; }
  const std::string& label() const { return label_; }
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return web_view_; }

  // Starts loading the UI and shows the window as configured.
  void load_and_show();

  // Window requests; false when the toolkit cannot do it (no window any more).
  bool unminimize();
  bool show();
  bool hide();
  bool set_focus();
  bool set_title(const std::string& title);
  // Has the screen reader speak the text (new messages, the room just entered).
  bool announce(std::string_view text);

  std::string title() const;
  bool is_visible() const;
  bool is_minimized() const;
  bool is_maximized() const;
  bool is_focused() const;
  int scale_factor() const;
  void inner_size(int& width, int& height) const;
  void outer_position(int& x, int& y) const;

  // Runs script in the page (events and callbacks pushed by the shell).
  void evaluate(const std::string& script);

 private:
  void install_page_scripts(WebKitUserContentManager* manager);
  void on_script_message(JSCValue* message, WebKitScriptMessageReply* reply);
  static gboolean on_script_message_cb(WebKitUserContentManager*, JSCValue*,
                                       WebKitScriptMessageReply*, gpointer);

  App& app_;
  std::string label_;
  std::string page_key_;         // what the main frame's bridge object sends with every call
  GtkWindow* window_ = nullptr;  // owned by the toolkit; destroyed in the destructor
  WebKitWebView* web_view_ = nullptr;
  Announcer announcer_;
  bool destroying_ = false;
};

}  // namespace lumora
