/*
 * Writes, checks and removes the per-user login autostart desktop entry through GLib's key-file
 * API. The entry's path is the configured directory plus a file name derived from the product
 * name, so is_enabled, enable and disable all act on the same file. enable builds the whole key
 * file in memory, creates the directory, then writes it with GLib's consistent write (a temporary
 * file renamed over the old one). disable deletes the file and treats one that is already absent
 * as done.
 */
#include "platform/autostart_entry.hpp"

#include <glib.h>
#include <glib/gstdio.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "platform/gobject_ptr.hpp"

namespace lumora::platform {

namespace {

constexpr const char* kGroup = "Desktop Entry";

struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileFree>;

struct GFree {
  void operator()(void* p) const { g_free(p); }
};

}  // namespace

AutostartEntry::AutostartEntry(std::string product_name, std::string executable,
                               std::filesystem::path directory)
    : product_name_(std::move(product_name)),
      executable_(std::move(executable)),
      directory_(std::move(directory)) {}

std::filesystem::path AutostartEntry::default_directory() {
  // Only an absolute XDG_CONFIG_HOME counts; a relative one is to be ignored.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return std::filesystem::path(config) / "autostart";
  const char* home = std::getenv("HOME");
  // An unset or empty HOME falls back to GLib's own idea of the home directory.
  std::filesystem::path base = home && *home ? home : g_get_home_dir();
  return base / ".config" / "autostart";
}

// Example: "  My App 2!" gives "my-app-2.desktop". The leading gap adds no dash because name is
// still empty, and the trailing "!" adds none because a dash is only written before the next kept
// character. A name with nothing kept gives "app.desktop".
std::string AutostartEntry::file_name_for(std::string_view product_name) {
  std::string name;
  bool gap = false;
  for (unsigned char c : product_name) {
    // Bytes of 0x80 and above, which covers every byte of a multibyte UTF-8 character, act as
    // separators even where the locale calls them alphanumeric.
    if (std::isalnum(c) && c < 0x80) {
      if (gap && !name.empty()) name += '-';
      name += static_cast<char>(std::tolower(c));
      gap = false;
    } else {
      gap = true;
    }
  }
  return (name.empty() ? std::string("app") : name) + ".desktop";
}

std::string AutostartEntry::exec_value(const std::string& executable) {
  std::string quoted = "\"";
  for (char c : executable) {
    // Control characters, newline among them, cannot stand in the one-line value, so the path is
    // refused rather than altered.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      throw std::runtime_error("the program's path cannot be written into an autostart entry");
    }
    // Example: /opt/a$b becomes "/opt/a\$b", and /x/50% becomes "/x/50%%".
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
    // A literal '%' would otherwise start a field code.
    if (c == '%') quoted += '%';
  }
  return quoted + "\"";
}

bool AutostartEntry::is_enabled() const {
  KeyFilePtr file(g_key_file_new());
  // A missing or unparsable file reads as not enabled, and the load error is not kept.
  if (!g_key_file_load_from_file(file.get(), path().c_str(), G_KEY_FILE_NONE, nullptr)) {
    return false;
  }
  if (!g_key_file_has_group(file.get(), kGroup)) return false;
  GErrorHolder hidden_error, enabled_error;
  bool hidden = g_key_file_get_boolean(file.get(), kGroup, "Hidden", hidden_error.out());
  bool enabled =
      g_key_file_get_boolean(file.get(), kGroup, "X-GNOME-Autostart-enabled", enabled_error.out());
  // A key that is absent or not a boolean sets its error and is ignored. Only an explicit
  // Hidden=true or X-GNOME-Autostart-enabled=false switches the entry off.
  if (!hidden_error && hidden) return false;
  if (!enabled_error && !enabled) return false;
  return true;
}

void AutostartEntry::enable() const {
  if (executable_.empty()) throw std::runtime_error("the program's own path is unknown");
  KeyFilePtr file(g_key_file_new());
  g_key_file_set_string(file.get(), kGroup, "Type", "Application");
  g_key_file_set_string(file.get(), kGroup, "Name", product_name_.c_str());
  // set_string applies the key file's own escaping (a backslash becomes two) on top.
  g_key_file_set_string(file.get(), kGroup, "Exec", exec_value(executable_).c_str());
  g_key_file_set_boolean(file.get(), kGroup, "Terminal", FALSE);
  g_key_file_set_boolean(file.get(), kGroup, "X-GNOME-Autostart-enabled", TRUE);
  g_key_file_set_boolean(file.get(), kGroup, "Hidden", FALSE);
  gsize length = 0;
  std::unique_ptr<char, GFree> data(g_key_file_to_data(file.get(), &length, nullptr));

  // Mode 0700 applies only to directories created here; existing ones keep their mode.
  if (g_mkdir_with_parents(directory_.c_str(), 0700) != 0) {
    throw std::runtime_error("cannot create " + directory_.string() + ": " + std::strerror(errno));
  }
  GErrorHolder error;
  if (!g_file_set_contents_full(path().c_str(), data.get(), static_cast<gssize>(length),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0644, error.out())) {
    throw std::runtime_error(std::string("cannot write the autostart entry: ") + error.message());
  }
}

void AutostartEntry::disable() const {
  // errno is read straight after g_remove. An absent file counts as already disabled.
  if (g_remove(path().c_str()) != 0 && errno != ENOENT) {
    throw std::runtime_error("cannot remove the autostart entry " + path().string() + ": " +
                             std::strerror(errno));
  }
}

}  // namespace lumora::platform
