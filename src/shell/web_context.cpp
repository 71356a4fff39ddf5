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

// A stream a plug-in serves under its own path (a proxied answer's body), read as the page reads
// it. Only from the internal origin itself: a frame of another origin sends its origin along and
// is refused even if it learnt the URL; the plug-in checks that the requesting page is the owner.
void serve_stream_now(WebKitURISchemeRequest* request, const StreamRoutes::Open& open,
                      std::string_view path) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  GObjectPtr<GInputStream> stream;
  if (!origin || std::string_view(origin) == config::kAppOrigin) stream = open(path, view);
  if (!stream) return finish_with_error(request, "no such answer body");
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream.get(), -1);
  webkit_uri_scheme_response_set_status(answer, 200, "OK");
  webkit_uri_scheme_response_set_content_type(answer, "application/octet-stream");
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<App*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (const auto* open = path ? app->stream_routes().find(path) : nullptr) {
    bool served = platform::guard_callback("stream route", false, [&] {
      serve_stream_now(request, *open, path);
      return true;
    });
    if (!served) finish_with_error(request, "the answer body cannot be served");
    return;
  }
  // Every request is finished, also when serving it failed, or the page waits for it forever.
  bool served = platform::guard_callback("assets", false, [&] {
    serve_asset_now(request, app);
    return true;
  });
  if (!served) finish_with_error(request, "the embedded asset cannot be served");
}

// The web process releases caches (decoded pictures off screen, dead resources, JIT code, garbage)
// only under memory pressure, and by default that starts at a third of the RAM (up to 3 GB), which
// a chat page never reaches: it then keeps every cache of a busy room all day. With a limit near
// what one signed-in page needs, the engine trims them when its footprint passes 50 MB and again
// past 75 MB. Nothing is ever killed.
// Each check walks /proc/self/smaps (about 10 ms of CPU for our page): every 10 s that doubled
// the web process's CPU while the window idles in the tray, every 180 s the caches of a busy room
// stayed for minutes. A check a minute keeps both small.
constexpr unsigned kWebProcessMemoryLimitMb = 150;
constexpr double kConservativeThreshold = 0.33;
constexpr double kStrictThreshold = 0.5;
constexpr double kPressurePollSeconds = 60;

WebKitMemoryPressureSettings* web_process_memory_pressure() {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, kWebProcessMemoryLimitMb);
  webkit_memory_pressure_settings_set_conservative_threshold(settings, kConservativeThreshold);
  webkit_memory_pressure_settings_set_strict_threshold(settings, kStrictThreshold);
  webkit_memory_pressure_settings_set_kill_threshold(settings, 0);
  webkit_memory_pressure_settings_set_poll_interval(settings, kPressurePollSeconds);
  return settings;
}

}  // namespace

GObjectPtr<WebKitWebContext> create_web_context(App& app) {
  auto data = platform::data_dir(config::kIdentifier) / "webview";
  auto cache = platform::cache_dir(config::kIdentifier) / "webview";
  GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  WebKitMemoryPressureSettings* pressure = web_process_memory_pressure();
  GObjectPtr<WebKitWebContext> context(WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(),
                   "memory-pressure-settings", pressure, nullptr)));
  webkit_memory_pressure_settings_free(pressure);
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  std::string scheme(config::kAppScheme);
  webkit_web_context_register_uri_scheme(context.get(), scheme.c_str(), serve_asset, &app, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context.get()), scheme.c_str());

  if (app.automation()) enable_automation(app, context.get());
  return context;
}

}  // namespace lumora
