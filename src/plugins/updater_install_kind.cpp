#include "plugins/updater_install_kind.hpp"

#include <unistd.h>

namespace lumora {

InstallKind install_kind(const std::filesystem::path& executable) {
  // An update is a new file renamed over the old one, so the folder is what must be writable.
  // access() answers for the real user, the one who would install; a read-only mount counts too.
  auto folder = executable.parent_path();
  if (folder.empty()) folder = ".";
  return ::access(folder.c_str(), W_OK) == 0 ? InstallKind::User : InstallKind::System;
}

std::string_view install_kind_name(InstallKind kind) {
  return kind == InstallKind::System ? "system" : "user";
}

}  // namespace lumora
