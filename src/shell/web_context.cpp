#include "shell/web_context.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "assets/assets.hpp"
#include "config/product.hpp"
#include "platform/callback_guard.hpp"
#include "platform/xdg_dirs.hpp"
#include "shell/app.hpp"
#include "shell/automation.hpp"

namespace lumora {

namespace {

bool debug_logging() {
  const char* level = std::getenv("LUMORA_LOG");
  return level && std::string_view(level) == "debug";
}

void finish_with_error(WebKitURISchemeRequest* request, const char* text) {
  GErrorHolder error;
  *error.out() = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_INVALID_DATA, text);
  webkit_uri_scheme_request_finish_error(request, *error.out());
}

void serve_asset_now(WebKitURISchemeRequest* request, App* app) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  assets::DebugLog log;
  if (debug_logging())
    log = [](const std::string& line) { std::fprintf(stderr, "[assets] %s\n", line.c_str()); };
  auto response = assets::serve(app->context().assets, path ? path : "/", log);
  if (!response) return finish_with_error(request, "the embedded asset cannot be decoded");
  auto* body = new std::vector<std::uint8_t>(std::move(response->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(),
      [](gpointer b) { delete static_cast<std::vector<std::uint8_t>*>(b); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(answer, 200, "OK");
  webkit_uri_scheme_response_set_content_type(answer, response->content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  // Every request is finished, also when serving it failed, or the page waits for it forever.
  bool served = platform::guard_callback("assets", false, [&] {
    serve_asset_now(request, static_cast<App*>(data));
    return true;
  });
  if (!served) finish_with_error(request, "the embedded asset cannot be served");
}

// The web process measures its own memory (a walk of /proc/self/smaps, about 10 ms of CPU for our
// page) at this interval: at WebKit's default of 30 s that was a third of its CPU while the window
// idles in the tray. A page grows while the member uses it, and a few minutes before the engine
// relieves it are harmless.
constexpr double kMemoryCheckSeconds = 180;

}  // namespace

GObjectPtr<WebKitWebContext> create_web_context(App& app) {
  auto data = platform::data_dir() / "webview";
  auto cache = platform::cache_dir() / "webview";
  GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryCheckSeconds);
  GObjectPtr<WebKitWebContext> context(
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                      manager.get(), "memory-pressure-settings", memory, nullptr)));
  webkit_memory_pressure_settings_free(memory);
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  std::string scheme(config::kAppScheme);
  webkit_web_context_register_uri_scheme(context.get(), scheme.c_str(), serve_asset, &app, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context.get()), scheme.c_str());

  if (app.automation()) enable_automation(app, context.get());
  return context;
}

}  // namespace lumora
