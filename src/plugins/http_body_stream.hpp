#pragma once
#include <gio/gio.h>

#include <functional>

namespace lumora {

// A response body handed to the web view's own loader. Reads go straight to the network stream,
// one at a time as the loader asks, so the loader's pace is the network's pace and nothing is
// buffered here. `cancellable` (the body resource's) stops them; `on_done` runs once, on the main
// thread, when the body ends, fails or the loader lets the stream go. Returns a new reference.
GInputStream* new_http_body_stream(GInputStream* network, GCancellable* cancellable,
                                   std::function<void()> on_done);

}  // namespace lumora
