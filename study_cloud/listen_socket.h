#pragma once
// The HTTP library asks for a shared port (SO_REUSEPORT) by default, which
// lets a second service bind the same port and silently take half the
// requests. We ask for the plain address reuse instead, so a port in use is
// an error while a quick restart still binds.

#include <cstdint>

namespace velkor::cloud {

void set_exclusive_listen_options(std::intptr_t socket_handle);

}  // namespace velkor::cloud
