// The multiplayer wire protocol: building every datagram the client sends,
// checking and reading every datagram it accepts, rider descriptions, the
// password proof and the client nonce. A pure codec: no state of its own.
#pragma once
#include "core/caps.h"
#include <cstdint>

enum net_packet_type {
  PKT_CONNECT = 0,
  PKT_SERVER_FULL = 1,
  PKT_HELLO = 2,
  PKT_CLIENT_INFO = 3,
  PKT_TRACK = 4,
  PKT_TRACK_ACK = 5,
  PKT_RIDER_INFO = 6,
  PKT_BIKE_ACK = 7,
  PKT_RACE_START = 8,
  PKT_START_ACK = 9,
  PKT_CLOCK = 10,
  PKT_RIDER_STATE = 11,
  PKT_UNUSED_12 = 12,
  PKT_RESTART_VOTE = 13,
  PKT_RESTART = 14,
  PKT_DISCONNECT = 15,
  PKT_SERVER_TEXT = 16,
  PKT_RELIABLE = 17,
  PKT_RELIABLE_ACK = 18,
};

enum reliable_message {
  MSG_RIDER_DESCRIPTION = 3,
  MSG_CHAT = 19,
  MSG_CHECKPOINTS = 21,
  MSG_SERVER_FLAG = 24,
};

enum {
  NET_DEFAULT_PORT = 19800,
  PROTOCOL_VERSION = 5,
  CLIENT_VERSION = 11,
  NET_NO_SLOT = 160,
  // Bytes of a datagram the client reads; a terminator goes after them.
  NET_RECEIVE_SIZE = 1023,
  NET_DATAGRAM_CAPACITY = 1024,
  NET_SNAPSHOT_SIZE = 39,
  NET_STATE_RECORD_SIZE = 47,
  NET_CLIENT_INFO_HEADER = 41,
  NET_CLIENT_INFO_DESCRIPTION_BUFFER = 982,
  NET_RELIABLE_HEADER = 14,
  NET_RELIABLE_MAX_DATAGRAM = 484,
  NET_RELIABLE_MAX_PAYLOAD = NET_RELIABLE_MAX_DATAGRAM - NET_RELIABLE_HEADER,
  NET_RELIABLE_DESCRIPTION_BUFFER = 465,
  NET_CHAT_MAX = 466,
  NET_CHECKPOINT_PAYLOAD = 12,
  NET_CHECKPOINT_EVENT_SIZE = 12,
  NET_NUMBER_CHARS = 3,
  // Ticks from the server above this are refused: they would overflow the
  // int tick counters the race keeps (2^30 ticks is about 97 days).
  NET_MAX_TICK = 0x3fffffff,
  NET_MAX_PING = CAP_PING_TICKS,
  // Laps above this are clamped; a time trial uses 1000 itself.
  NET_MAX_LAPS = CAP_RACE_LAPS,
};

// One datagram as built for sending.
struct net_datagram {
  unsigned char bytes[NET_DATAGRAM_CAPACITY];
  int length;
};

// ---- Client to server --------------------------------------------------

void net_build_connect(net_datagram* d, int has_password);
// The description is sent without terminator, at most 981 bytes of it.
void net_build_client_info(net_datagram* d, uint32_t own_slot, uint32_t server_nonce, uint32_t password_proof,
                           uint32_t client_nonce, const char* description);
// PKT_TRACK_ACK, PKT_START_ACK or the PKT_RESTART acknowledgment (type 5, 9
// or 14); 0 for any other type.
int net_build_session_ack(net_datagram* d, int type, uint32_t own_slot, uint32_t server_nonce, uint32_t session);
void net_build_bike_ack(net_datagram* d, uint32_t own_slot, uint32_t server_nonce, uint32_t session,
                        uint32_t last_rider_index);
void net_build_rider_state(net_datagram* d, uint32_t own_slot, uint32_t server_nonce, uint32_t session,
                           uint32_t last_server_tick, uint32_t current_tick,
                           const unsigned char snapshot[NET_SNAPSHOT_SIZE]);
void net_build_restart_vote(net_datagram* d, uint32_t own_slot, uint32_t server_nonce);
void net_build_disconnect(net_datagram* d, uint32_t own_slot, uint32_t server_nonce);
// 0, and nothing built, when the payload would make the datagram longer
// than 484 bytes.
int net_build_reliable(net_datagram* d, uint32_t own_slot, uint32_t server_nonce, uint32_t sequence, int subtype,
                       const void* payload, int length);
void net_build_reliable_ack(net_datagram* d, uint32_t own_slot, uint32_t server_nonce, uint32_t sequence);
// The client's MSG_CHECKPOINTS payload: session, gate index, tick.
void net_build_checkpoint_payload(unsigned char out[NET_CHECKPOINT_PAYLOAD], uint32_t session, int32_t gate,
                                  int32_t tick);

// RIPEMD-160 over the password and the nonce (little-endian); the first four
// digest bytes read big-endian, so the field travels in reversed order.
// 0 without a password.
uint32_t net_password_proof(const char* password, uint32_t server_nonce);
// From the fraction of the clock at the moment the socket opens.
uint32_t net_client_nonce(double game_clock);

// ---- Rider descriptions -------------------------------------------------

enum {
  NET_FIELD_BIKE,
  NET_FIELD_GEAR,
  NET_FIELD_BIKE_GRAPHICS,
  NET_FIELD_WHEEL_GRAPHICS,
  NET_FIELD_HELMET,
  NET_FIELD_NUMBER,
  NET_FIELD_NAME,
  NET_FIELD_COUNT,
  NET_FIELD_CHARS = NET_RECEIVE_SIZE + 1,
};

// The texts of one description; a parse marks which fields it held.
struct net_rider_description {
  char field[NET_FIELD_COUNT][NET_FIELD_CHARS];
  int present[NET_FIELD_COUNT];
};

// Formats the full form "%s|%s|%s|%s|%s\n%s\n%s", or the short form
// "%s\n%s\n%s" (bike, number, name) when the full one does not fit; the
// buffer is terminated. The text length (at most size - 1). Texts of none
// count as empty.
int net_format_description(char* buffer, int size, const char* bike, const char* gear, const char* bike_graphics,
                           const char* wheel_graphics, const char* helmet, const char* number, const char* name);
// Splits a received description; fields it does not hold are marked absent
// (the caller keeps what it had). The number keeps its first 3 characters.
void net_parse_description(const char* text, net_rider_description* out);

// 1 when a texture field from a peer can name a data file at all: empty
// (the default variant), or "@" and a relative data name of at most 255
// characters without "..", a leading "/", "\\", ":" or control characters.
// Whether the local data index holds it is for the caller to look up.
int net_texture_field_ok(const char* field);

// ---- Server to client ---------------------------------------------------

// The minimum size of a server datagram of this type, or 0 when the client
// does not accept that type.
int net_server_min_size(int type);

struct net_server_packet {
  int type;
  uint32_t slot;             // PKT_HELLO: own slot; PKT_RIDER_INFO: rider's slot (both below 160)
  uint32_t nonce;            // PKT_HELLO
  uint32_t version;          // PKT_HELLO
  uint32_t session;          // TRACK, RIDER_INFO, RACE_START, CLOCK, RIDER_STATE; RESTART: the new one
  int32_t race_time_ticks;   // PKT_TRACK, clamped to 0..NET_MAX_TICK
  int32_t laps;              // PKT_TRACK, clamped to 0..NET_MAX_LAPS
  int32_t gate_drop_tick;    // PKT_TRACK, clamped to 0..NET_MAX_TICK
  unsigned char digest[20];  // PKT_TRACK
  int32_t rider_count;       // PKT_RACE_START, clamped to 0..160
  uint32_t server_tick;      // CLOCK, RIDER_STATE: at most NET_MAX_TICK
  uint32_t echo;             // CLOCK, RIDER_STATE
  uint32_t record_count;     // RIDER_STATE: as sent
  int records_present;       // RIDER_STATE: records wholly inside the datagram
  // RIDER_STATE: 1 when the sent count runs past the end of a datagram that
  // is shorter than the client reads (damaged). One that fills the whole
  // read was longer and is cut instead (a full field): records_cut.
  int records_short;
  int records_cut;
  const unsigned char* records;  // RIDER_STATE: into the caller's bytes
  int32_t vote;              // PKT_RESTART_VOTE
  uint32_t sequence;         // RELIABLE, RELIABLE_ACK
  int subtype;               // RELIABLE
  const unsigned char* payload;  // RELIABLE: into the caller's bytes
  int payload_length;
  // TRACK: track name; RIDER_INFO, RACE_START: description; SERVER_TEXT:
  // the text. Always terminated; cut at an embedded zero byte.
  char text[NET_RECEIVE_SIZE + 1];
  int text_length;
};

// Checks and reads one server datagram: 1 when it is of a type the client
// accepts, at or above that type's minimum size and its values in range;
// else 0 and the datagram is to be ignored. Bytes past the first 1023 are
// not read.
int net_parse_server_packet(const unsigned char* bytes, int length, net_server_packet* out);

struct net_state_record {
  int slot;       // 0..63
  uint32_t ping;  // ticks
  uint32_t tick;
  const unsigned char* snapshot;  // 39 bytes, version 5
};
// Record i of a parsed PKT_RIDER_STATE (i below records_present); 0 when out
// of range or when its tick is above NET_MAX_TICK.
int net_state_record_at(const net_server_packet* p, int index, net_state_record* out);

struct net_checkpoint_event {
  uint32_t slot;
  int32_t gate;
  int32_t tick;
};
struct net_checkpoints {
  uint32_t session;
  uint32_t count;        // as sent
  int events_present;    // at most count, and only whole records
  const unsigned char* events;
};
// A server MSG_CHECKPOINTS payload; 0 when shorter than its 8-byte header.
int net_parse_checkpoints(const unsigned char* payload, int length, net_checkpoints* out);
int net_checkpoint_at(const net_checkpoints* c, int index, net_checkpoint_event* out);

// A text payload (chat, server flag) copied and terminated into out; the
// length kept. Cut at an embedded zero byte.
int net_payload_text(const unsigned char* payload, int length, char* out, int out_size);

// Little-endian helpers shared with the client.
uint32_t net_read_u32(const unsigned char* p);
void net_write_u32(unsigned char* p, uint32_t value);
