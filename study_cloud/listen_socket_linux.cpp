/*
 * Sets only SO_REUSEADDR on the socket, leaving the port shared with nothing.
 */
#include "listen_socket.h"

#include <sys/socket.h>

namespace velkor::cloud {

void set_exclusive_listen_options(std::intptr_t socket_handle) {
    int yes = 1;
    setsockopt(static_cast<int>(socket_handle), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace velkor::cloud
