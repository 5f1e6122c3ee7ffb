/*
 * Sets SO_EXCLUSIVEADDRUSE on the Winsock socket, so no other socket can bind its address.
 */
#include "listen_socket.h"

#include <winsock2.h>

namespace velkor::cloud {

void set_exclusive_listen_options(std::intptr_t socket_handle) {
    BOOL yes = TRUE;
    setsockopt(static_cast<SOCKET>(socket_handle), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof yes);
}

}  // namespace velkor::cloud
