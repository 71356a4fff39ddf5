#include "shell/build_tray.hpp"

#include <cstdio>

namespace lumora {

std::optional<std::string> build_tray(App&) {
  // The status-area icon comes with the StatusNotifierItem host integration.
  return std::string("not implemented yet");
}

void setup_step(App& app) {
  if (auto error = build_tray(app)) {
    std::fprintf(stderr, "[tray] 트레이 생성 실패: %s\n", error->c_str());
  }
}

}  // namespace lumora
