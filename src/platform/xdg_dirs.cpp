#include "platform/xdg_dirs.hpp"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace lumora::platform {

namespace {

std::filesystem::path ensure(std::filesystem::path dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  ::chmod(dir.c_str(), 0700);
  return dir;
}

// A directory that only this user can enter: it must be ours, a real directory, and 0700.
bool private_dir(const std::filesystem::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

}  // namespace

std::filesystem::path config_dir(std::string_view identifier) {
  return ensure(std::filesystem::path(g_get_user_config_dir()) / std::string(identifier));
}

std::filesystem::path data_dir(std::string_view identifier) {
  return ensure(std::filesystem::path(g_get_user_data_dir()) / std::string(identifier));
}

std::filesystem::path cache_dir(std::string_view identifier) {
  return ensure(std::filesystem::path(g_get_user_cache_dir()) / std::string(identifier));
}

std::optional<std::filesystem::path> runtime_dir(std::string_view identifier) {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
    std::filesystem::path dir(xdg);
    if (private_dir(dir)) return dir;
  }
  std::string name(identifier);
  name.append("-").append(std::to_string(::getuid()));
  std::filesystem::path dir = std::filesystem::path(g_get_tmp_dir()) / name;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  // Someone else may have made it first: use it only if it is ours and private.
  if (!private_dir(dir)) return std::nullopt;
  return dir;
}

}  // namespace lumora::platform
