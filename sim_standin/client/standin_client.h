#pragma once
// Client side of the simulator stand-in: the function table of the simulator
// link, filled with functions that talk to a running velkor-sim-standin over
// TCP. SimConnect_Open connects to the address in VELKOR_SIM_ADDRESS
// ("host:port", default 127.0.0.1:7385) and fails when nothing listens there.

#include "simlink/simconnect_api.h"

namespace standin {

const simlink::SimConnectApi& clientApi();

}  // namespace standin
