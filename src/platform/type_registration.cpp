#include "platform/type_registration.hpp"

#include <gio/gio.h>
#include <gio/gunixconnection.h>
#include <gio/gunixsocketaddress.h>
#include <libsoup/soup.h>

namespace lumora::platform {

void register_types_before_threads() {
  for (GType type : {G_TYPE_INET_ADDRESS, G_TYPE_INET_SOCKET_ADDRESS, G_TYPE_PROXY_ADDRESS,
                     G_TYPE_UNIX_SOCKET_ADDRESS, G_TYPE_NETWORK_ADDRESS, G_TYPE_NETWORK_SERVICE,
                     G_TYPE_SOCKET, G_TYPE_SOCKET_CLIENT, G_TYPE_SOCKET_CONNECTION,
                     G_TYPE_TCP_CONNECTION, G_TYPE_UNIX_CONNECTION, G_TYPE_DBUS_CONNECTION}) {
    g_type_ensure(type);
  }
  // Class initialisers run under a process-wide lock: run the HTTP session's now, alone.
  g_type_class_unref(g_type_class_ref(SOUP_TYPE_SESSION));
}

}  // namespace lumora::platform
