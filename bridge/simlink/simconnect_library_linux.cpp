#include "simconnect_api.h"
#include "standin_client.h"

namespace simlink {

// On Linux the simulator is the stand-in; its client library speaks to it.
const SimConnectApi& systemSimConnectApi() { return standin::clientApi(); }

}  // namespace simlink
