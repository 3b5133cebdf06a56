// The connection phase and the zone the server sends: the newest world snapshot, every network
// event in arrival order, the connecting screen's resolution, the day/night time and the
// fresh-zone request of each iteration.
//
// To be filled by the connected-play work: the entry points below are called in the
// iteration's order and do nothing yet.

#include "client/app/app.hpp"

namespace kestrove::app {

void KestroveApp::service_network(Instant) {}

void KestroveApp::service_world_time(Instant) {}

void KestroveApp::service_scene_network() {}

}  // namespace kestrove::app
