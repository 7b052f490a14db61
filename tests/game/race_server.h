// A race server for tests, written from the wire protocol on its own (it
// shares no code with the client's codec, so each checks the other). It
// binds 127.0.0.1 only, never blocks, and does nothing unless the test
// calls it: rs_poll handles what has arrived, and every datagram it sends
// goes through an outbox the test may drop from, repeat or reorder.
#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

struct rs_config {
  int capacity = 8;            // clients taken before "server full"
  std::string password;        // empty: none asked for
  uint32_t protocol_version = 5;
  std::string track = "rabbithill";
  unsigned char digest[20] = {};
  int32_t race_time_ticks = 0;
  int32_t laps = 3;
  int32_t gate_drop_tick = 1792;
  uint32_t first_session = 1;
  uint32_t first_tick = 1000;  // server clock at the race start
  int first_slot = 0;          // slot of the first client; later ones count up
  bool auto_relay = false;     // relay each rider state to the others at once
  // Riders that are not connected but described to every client.
  std::vector<std::pair<int, std::string>> extra_riders;
  // The own description the race start hands back; empty: the client's.
  std::string own_description;
};

struct rs_datagram {
  std::vector<unsigned char> bytes;
  sockaddr_in peer;
};

enum rs_stage {
  RS_HELLO_SENT,
  RS_TRACK_SENT,
  RS_START_SENT,
  RS_RACING,
  RS_RESTART_SENT,
};

struct rs_client {
  sockaddr_in peer;
  int slot = 160;
  uint32_t nonce = 0;
  int stage = RS_HELLO_SENT;
  bool described = false;
  std::string description;
  uint32_t client_nonce = 0;
  // Reliable messages from the client: the next number to apply and what was
  // applied, in order.
  uint32_t expected_seq = 0;
  std::vector<std::pair<int, std::vector<unsigned char>>> applied;
  int duplicates = 0;
  // Reliable messages to the client: stop and wait, head first.
  uint32_t next_seq = 0;
  std::vector<std::pair<uint32_t, std::vector<unsigned char>>> out;
  // Newest rider state.
  bool has_state = false;
  uint32_t state_client_tick = 0;
  uint32_t state_server_tick = 0;  // the server tick the client said it had
  unsigned char snapshot[39] = {};
  int states = 0;
  int votes = 0;
  int last_rider_acked = 160;
};

struct race_server {
  int fd = -1;
  int port = 0;
  rs_config config;
  uint32_t session = 0;
  uint32_t tick = 0;
  std::vector<rs_client> clients;
  std::vector<rs_datagram> received;  // every datagram taken, in order
  std::vector<rs_datagram> outbox;    // waiting for rs_flush while held
  bool hold = false;                  // keep sends in the outbox
  int drop_incoming = 0;              // datagrams to drop unread next
  std::vector<std::string> events;    // what the server did, one word or so each
  std::vector<std::string> violations;  // what a client sent wrong
};

// Binds 127.0.0.1 on an ephemeral port; 0 on failure.
int rs_start(race_server* rs, const rs_config& config);
void rs_stop(race_server* rs);
// Handles every datagram waiting; the count handled.
int rs_poll(race_server* rs);
// Waits (bounded by timeout_ms) until a datagram is waiting, then polls.
int rs_wait_poll(race_server* rs, int timeout_ms = 2000);
// Sends the outbox in its order and empties it.
void rs_flush(race_server* rs);

rs_client* rs_client_at(race_server* rs, int slot);
// PKT_CLOCK to one client (or every racing client with slot -1).
void rs_send_clock(race_server* rs, int slot);
// PKT_RIDER_STATE to each racing client with the records of all others.
void rs_relay_states(race_server* rs);
// Moves the server clock on and sends every racing client its rider states
// (which carry the clock).
void rs_advance(race_server* rs, uint32_t ticks);
// Queues a reliable message to one client; sent at once when it heads the queue.
void rs_send_reliable(race_server* rs, int slot, int subtype, const std::vector<unsigned char>& payload);
// Sends the head of every client's reliable queue again.
void rs_resend(race_server* rs);
// A new session: PKT_RESTART to every client past the track.
void rs_restart(race_server* rs);
void rs_send_raw(race_server* rs, int slot, const std::vector<unsigned char>& bytes);
void rs_send_text(race_server* rs, int slot, const std::string& text);
void rs_disconnect(race_server* rs, int slot);

// The server's own little-endian writer, for tests that build by hand.
void rs_put32(std::vector<unsigned char>& out, uint32_t value);
