/*
 * Defines the single command grant for the main window and the URL patterns of the scoped HTTP and
 * opener commands. The command list is copied once into a sorted vector, so each permission check
 * is an exact window-label comparison plus a binary search. The scope patterns are built from
 * configured URLs reduced to their origin.
 */
#include "config/capabilities.hpp"

#include <algorithm>

#include "build_settings.hpp"
#include "config/window_config.hpp"

namespace lumora::config {

namespace {

// Full command names, with plug-in and command separated by '|'. The table sorts its own copy, so
// this order does not matter; allows answers false for any name that is not listed here. These are
// literals with static storage, so the views the table keeps never outlive them.
constexpr std::string_view kMainCommands[] = {
    "plugin:app|shell_version",
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    "plugin:autostart|disable",
    "plugin:autostart|enable",
    "plugin:autostart|is_enabled",
    "plugin:deep-link|get_current",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:http|fetch",
    "plugin:http|fetch_cancel",
    "plugin:http|fetch_cancel_body",
    "plugin:http|fetch_read_body",
    "plugin:http|fetch_send",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:notification|batch",
    "plugin:notification|cancel",
    "plugin:notification|check_permissions",
    "plugin:notification|create_channel",
    "plugin:notification|delete_channel",
    "plugin:notification|get_active",
    "plugin:notification|get_pending",
    "plugin:notification|is_permission_granted",
    "plugin:notification|list_channels",
    "plugin:notification|notify",
    "plugin:notification|permission_state",
    "plugin:notification|register_action_types",
    "plugin:notification|register_listener",
    "plugin:notification|remove_active",
    "plugin:notification|request_permission",
    "plugin:notification|show",
    "plugin:opener|open_url",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:process|restart",
    "plugin:resources|close",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:updater|check",
    "plugin:updater|download",
    "plugin:updater|download_and_install",
    "plugin:updater|install",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|set_webview_zoom",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window-state|filename",
    "plugin:window-state|restore_state",
    "plugin:window-state|save_window_state",
    "plugin:window|activity_name",
    "plugin:window|announce",
    "plugin:window|available_monitors",
    "plugin:window|close",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|hide",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|set_focus",
    "plugin:window|set_title",
    "plugin:window|show",
    "plugin:window|theme",
    "plugin:window|title",
};

}  // namespace

// window_ and sorted_ hold views into the caller's storage, so the label and command strings must
// outlive the table; standard() meets this with literals and the constexpr window config.
CapabilityTable::CapabilityTable(std::string_view window,
                                 std::span<const std::string_view> commands)
    : window_(window), sorted_(commands.begin(), commands.end()) {
  // Sorted so that allows can use binary_search; a duplicated name does no harm.
  std::sort(sorted_.begin(), sorted_.end());
}

CapabilityTable CapabilityTable::standard() {
  return {kMainWindow.label, kMainCommands};
}

bool CapabilityTable::allows(std::string_view window_label, std::string_view command) const {
  // The label must match exactly and case-sensitively, so any other window is denied every
  // command. Example: ("main", "plugin:window|show") is true, while ("main",
  // "plugin:window|minimize") is false because that name is not listed.
  return window_label == window_ && std::binary_search(sorted_.begin(), sorted_.end(), command);
}

std::string origin_of(std::string_view url) {
  std::size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::string(url);
  std::size_t end = url.find_first_of("/?#", sep + 3);
  return std::string(url.substr(0, end));
}

std::vector<std::string> http_scope_patterns() {
  return {origin_of(build_settings::kApiBaseUrl) + "/*",
          std::string(build_settings::kRealtimeHttpScope)};
}

std::vector<std::string> opener_scope_patterns() {
  return {origin_of(build_settings::kLoginUrl) + "/*", "https://*", "http://*"};
}

}  // namespace lumora::config
