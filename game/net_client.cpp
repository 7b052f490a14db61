// The multiplayer client.
#include "game/net.h"

const char* connect_address = nullptr;
const char* net_password = nullptr;
double fake_lag = 0.0;
int fake_loss = 0;

// No socket is ever opened yet, so there is nothing to send or receive.
void net_tick() {}
void net_leave() {}
