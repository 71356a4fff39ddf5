#pragma once

namespace lumora::platform {

// Registers the GLib types that the bus, socket and HTTP code create from more than one thread.
// GLib can deadlock when one thread initialises a class whose initialiser registers a type (here
// the HTTP session's class, which needs the socket-address types) while a worker thread is
// registering that same type with an interface (a bus connection being opened). Registering them
// once on the main thread, before any other thread starts, takes both locks out of play.
void register_types_before_threads();

}  // namespace lumora::platform
