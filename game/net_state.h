// The multiplayer client's clock and socket as the frame loop reads them.
#pragma once

extern int net_socket;            // -1 while no socket is open
extern int server_tick_estimate;  // the server's tick as last estimated
extern int gate_drop_tick;        // tick of the start-gate drop of the race
extern int network_rider_count;   // 160 during warm-up
