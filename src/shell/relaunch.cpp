/*
 * Finds the running executable once and spawns it again with filtered arguments; executable_path
 * caches the resolved link, so the path is fixed by its first call.
 */
#include "shell/relaunch.hpp"

#include <glib.h>

#include <cstdio>
#include <filesystem>

#include "config/product.hpp"
#include "platform/gobject_ptr.hpp"
#include "shell/automation.hpp"

namespace lumora {

const std::string& executable_path() {
  static const std::string path = [] {
    std::error_code ec;
    auto resolved = std::filesystem::read_symlink("/proc/self/exe", ec);
    // On a failed read the path stays empty, which relaunch reports instead of spawning.
    return ec ? std::string() : resolved.string();
  }();
  return path;
}

void relaunch(const std::vector<std::string>& args) {
  std::vector<std::string> argv{executable_path()};
  std::string link_prefix = std::string(config::kDeepLinkScheme) + ":";
  for (const auto& arg : args) {
    if (arg == kAutomationArgument || arg.starts_with(link_prefix)) continue;
    argv.push_back(arg);
  }
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  // g_spawn_async needs a null-terminated argv; the pointers point into argv's strings, which
  // outlive the call.
  raw.push_back(nullptr);
  GErrorHolder error;
  if (argv.front().empty()) {
    std::fprintf(stderr, "restart failed: the executable is unknown\n");
  } else if (!g_spawn_async(nullptr, raw.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                            nullptr, error.out())) {
    std::fprintf(stderr, "restart failed: %s\n", error.message());
  }
}

}  // namespace lumora
