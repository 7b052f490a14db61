// The multiplayer client.
#pragma once

extern const char* connect_address;  // --connect, none when offline
extern const char* net_password;     // --password
extern double fake_lag;              // seconds, 0..1
extern int fake_loss;                // percent, 0..100

void net_tick();
void net_leave();
