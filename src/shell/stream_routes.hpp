#pragma once
#include <gio/gio.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/gobject_ptr.hpp"

using WebKitWebView = struct _WebKitWebView;

namespace lumora {

// Paths of the internal origin that a plug-in answers with a stream of its own instead of the
// embedded bundle (the HTTP proxy's answer bodies). The host serves them without knowing what
// they are; a plug-in adds its route during its setup.
class StreamRoutes {
 public:
  // Opens the stream for a path under the route's prefix, for the page of `requester`; an empty
  // pointer when there is no such stream or it is not that page's to read.
  using Open =
      std::function<GObjectPtr<GInputStream>(std::string_view path, WebKitWebView* requester)>;

  void add(std::string prefix, Open open) {
    routes_.emplace_back(std::move(prefix), std::move(open));
  }

  // The route whose prefix starts the path; nothing when the bundle answers it.
  const Open* find(std::string_view path) const {
    for (const auto& [prefix, open] : routes_) {
      if (path.starts_with(prefix)) return &open;
    }
    return nullptr;
  }

 private:
  std::vector<std::pair<std::string, Open>> routes_;
};

}  // namespace lumora
