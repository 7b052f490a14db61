// The multiplayer client's clock and socket.
#include "game/net_state.h"

int net_socket = -1;
int server_tick_estimate = 0;
int gate_drop_tick = 0;
// No network race until a server's race start names its rider count.
int network_rider_count = 160;
