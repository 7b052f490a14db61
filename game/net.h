// The multiplayer client: the handshake as a state machine with its
// resends, reliable messages in and out, and what the server's race set-up,
// clock, rider states, gate passages and text lines turn into.
#pragma once
#include <cstdint>

#include "core/udp.h"

extern const char* connect_address;  // --connect, none when offline
extern const char* net_password;     // --password
extern double fake_lag;              // seconds, 0..1
extern int fake_loss;                // percent, 0..100

enum client_state {
  CLIENT_CONTACTING = 0,
  CLIENT_SENDING_INFO = 3,
  CLIENT_TRACK_ACKED = 5,
  CLIENT_BIKE_ACKED = 7,
  CLIENT_START_ACKED = 9,
  CLIENT_RACING = 11,
  CLIENT_RESTARTING = 14,
  CLIENT_DISCONNECTING = 15,
};

extern udp_address server_address;
extern int net_state;
extern uint32_t server_nonce;
extern uint32_t client_nonce;
extern uint32_t net_session;
extern int net_race_time_ticks, net_race_laps, net_gate_drop_tick;
extern unsigned char net_track_digest[20];
extern int net_last_rider_index;
extern uint32_t last_server_tick;
extern int net_gates_sent;
extern double net_last_send_time;
extern uint32_t reliable_next_seq, reliable_expected_seq;
extern int net_description_changed;
extern int no_arcade_active;
extern int net_restart_vote_value;
extern int rider_ping[160];

// A rider's description as the server sent it: pooled texts (empty for a
// field the description did not hold), none before any description.
struct remote_rider {
  const char* bike;
  const char* riding_gear;
  const char* bike_graphics;
  const char* wheel_graphics;
  const char* helmet;
  char number[4];
  const char* name;
};
extern remote_rider remote_riders[160];

void net_tick();
void net_poll();
// One datagram through the lag queue (or straight from the socket without
// --fake-lag and --fake-loss); the byte count handed over, or -1.
int net_receive(int socket, void* buffer, int size, udp_address* sender);
void net_send_client_info();
void net_send_rider_state();
int net_format_rider_description(char* buffer, int size);
void net_parse_rider_description(int slot, const char* text);
void net_apply_checkpoint_events(const unsigned char* payload, int length);
// 0, and nothing queued, when the message does not fit one datagram.
int net_queue_reliable(int subtype, const void* payload, int length);
void net_reset();
void net_leave();
// Disconnect on the Multiplayer page: says goodbye every second until the
// server answers; while still contacting, resets at once.
void net_disconnect();

// ---- inside the client (net_reliable.cpp, net_lag.cpp)
// Sends the head of the outgoing queue when its resend time has passed.
void net_resend_reliable();
// Removes the head of the outgoing queue when it has that number.
void net_reliable_acknowledged(uint32_t sequence);
// Frees both reliable lists and forgets the gap the log has told of.
void net_free_reliable_lists();
// Queue lengths, for the tests and the HUD.
int net_reliable_out_count();
int net_reliable_held_count();
// Handles one server PKT_RELIABLE (already parsed): acknowledges, holds or
// applies it and every held message that follows.
struct net_server_packet;
void net_receive_reliable(const unsigned char* bytes, int length, const net_server_packet* p);
// Applies one server reliable message.
void net_apply_reliable(int subtype, const unsigned char* payload, int length);
// Drops every datagram waiting in the lag queue.
void net_lag_clear();
// Sends one datagram to the server; prints the socket layer's error.
int net_send(const void* bytes, int length);
