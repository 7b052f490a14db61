// What the frame's steps ask of the game's state: a track, a socket, a
// server address, and whether the viewed rider is this machine's. Kept in
// one place so that the frame loop and the input routing ask alike.
#pragma once

#include "core/shared_state.h"
#include "game/game.h"
#include "game/net.h"
#include "game/net_state.h"
#include "track/track.h"

struct bike;

inline int track_loaded() { return current_track != nullptr; }
inline int socket_open() { return net_socket >= 0; }
inline int server_set() { return connect_address != nullptr; }
inline int viewed_local() {
  return viewed_rider >= 0 && viewed_rider < RIDER_SLOTS && rider_controls[viewed_rider] == RIDER_LOCAL;
}
inline bike* viewed_bike() {
  return viewed_rider >= 0 && viewed_rider < RIDER_SLOTS ? rider_bikes[viewed_rider] : nullptr;
}
