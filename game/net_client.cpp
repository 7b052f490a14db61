// The multiplayer client: the connection state machine, the per-tick sends
// and the handlers of every datagram the server sends.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "bike/bike.h"
#include "bike/snapshot.h"
#include "core/caps.h"
#include "core/util.h"
#include "core/vfs.h"
#include "game/config.h"
#include "game/esound.h"
#include "game/game.h"
#include "game/menu.h"
#include "game/net.h"
#include "game/net_protocol.h"
#include "game/net_state.h"
#include "game/settings.h"
#include "game/race.h"
#include "game/snapshot_history.h"
#include "platform/norl.h"
#include "track/track.h"

// Doubles as the client's on switch: net_tick does nothing while it is null. A failed resolve or
// socket open nulls it too, so the failure is reported once and not again every tick.
const char* connect_address = nullptr;
const char* net_password = nullptr;
double fake_lag = 0.0;
int fake_loss = 0;

udp_address server_address;
int net_state = CLIENT_CONTACTING;
uint32_t server_nonce = 0;
uint32_t client_nonce = 0;
uint32_t net_session = 0;
int net_race_time_ticks = 0, net_race_laps = 0, net_gate_drop_tick = 0;
unsigned char net_track_digest[20];
// Highest slot accepted from the current line-up, NO_SLOT before the first one. It is also the
// number that the bike acknowledgment carries.
int net_last_rider_index = NO_SLOT;
// Newest server tick heard in this race. Zero means no clock yet, which makes clock_step take the
// server's tick as current_tick.
uint32_t last_server_tick = 0;
int net_gates_sent = 0;
double net_last_send_time = 0;
int net_description_changed = 0;
int no_arcade_active = 0;
int net_restart_vote_value = 0;
int rider_ping[RIDER_SLOTS];
remote_rider remote_riders[RIDER_SLOTS];

namespace {

bool has_own_slot() { return own_slot >= 0 && own_slot < RIDER_SLOTS; }
// The count is NO_SLOT outside a network race, so this reads false there only as long as NO_SLOT
// is not below RIDER_SLOTS.
bool network_race() { return network_rider_count < RIDER_SLOTS; }
bike* own_bike() { return has_own_slot() ? rider_bikes[own_slot] : nullptr; }

// The next state packet goes out in this very tick.
void send_at_once() { net_last_send_time = game_clock - 1.0; }

int send_datagram(const net_datagram& d) { return net_send(d.bytes, d.length); }

// Tells the server only whether a password is set. The proof needs the server's nonce, so it waits
// for net_send_client_info.
int send_connect() {
  net_datagram d;
  net_build_connect(&d, net_password != nullptr);
  return send_datagram(d);
}

int send_disconnect() {
  net_datagram d;
  net_build_disconnect(&d, (uint32_t)own_slot, server_nonce);
  return send_datagram(d);
}

int send_session_ack(int type) {
  net_datagram d;
  net_build_session_ack(&d, type, (uint32_t)own_slot, server_nonce, net_session);
  return send_datagram(d);
}

// A texture field from a peer: kept when it is the default variant or names
// a texture this machine has; otherwise the default variant. It is pooled
// as the index spells it, so a peer's letter-case spellings of one file
// add one pooled text, not one each.
const char* texture_field(const char* field) {
  if (field[0] == 0) return string_pool_intern("");
  // The check runs first, so the lookup sees only a well-formed field. The lookup skips the
  // leading character, which is written back as @ below.
  const char* held = net_texture_field_ok(field) ? vfs_index_spelling(field + 1) : nullptr;
  if (held) {
    char text[NET_FIELD_CHARS + 1];
    snprintf(text, sizeof text, "@%s", held);
    return string_pool_intern(text);
  }
  norl_log("Rider texture not in the data index, default used\n");
  return string_pool_intern("");
}

// The bike and name texts of each slot's description. A server may
// describe its riders anew, under new names, race after race without end:
// the pool keeps what it is given until exit, so these stay in the slot's
// own room, overwritten by the next description.
char described_bikes[RIDER_SLOTS][NET_FIELD_CHARS];
char described_names[RIDER_SLOTS][NET_FIELD_CHARS];

// Clears what belongs to one race and leaves the connection's slot, nonces and session alone.
// Zeroing a remote_riders row makes its text pointers null, which net_parse_rider_description
// reads as a slot not yet described.
void per_race_reset() {
  for (int i = 0; i < RIDER_SLOTS; i++) {
    memset(&remote_riders[i], 0, sizeof remote_riders[i]);
    net_lineup[i] = 0;
    last_update_tick[i] = 0;
    rider_ping[i] = 0;
  }
  snapshot_history_reset();
  network_rider_count = NO_SLOT;
  net_last_rider_index = NO_SLOT;
  server_tick_estimate = 0;
  last_server_tick = 0;
  net_gates_sent = 0;
}

bool state_in(int a, int b) { return net_state == a || net_state == b; }

void handle_hello(const net_server_packet& p) {
  // A connect resent each second can bring several hellos. Only the first counts, so a late one
  // cannot change the slot or nonce in mid-handshake.
  if (net_state != CLIENT_CONTACTING) return;
  // Slot and nonce are stored before the version check because the goodbye sent on a mismatch
  // carries both.
  own_slot = (int)p.slot;
  server_nonce = p.nonce;
  if (p.version == PROTOCOL_VERSION) {
    net_state = CLIENT_SENDING_INFO;
  } else {
    msg_print("Server version does not match client version\n");
    net_state = CLIENT_DISCONNECTING;
  }
  send_at_once();
}

int find_track(const char* name) {
  for (int i = 0; i < track_count; i++)
    if (track_folders[i] && strcmp(track_folders[i], name) == 0) return i;
  return -1;
}

void handle_track(const net_server_packet& p) {
  // A repeat of the track packet finds the state already moved on and is ignored. A lost
  // acknowledgment is made good by the resend each second, not by answering the repeat.
  if (!has_own_slot() || !state_in(CLIENT_SENDING_INFO, CLIENT_RESTARTING)) return;
  // Zero means no session yet, so the first track sets it. On a restart PKT_RESTART has already
  // stored the new number, and a late track packet of the old race is dropped here.
  if (net_session != 0 && net_session != p.session) return;
  net_session = p.session;
  net_race_time_ticks = p.race_time_ticks;
  net_race_laps = p.laps;
  net_gate_drop_tick = p.gate_drop_tick;
  memcpy(net_track_digest, p.digest, sizeof net_track_digest);
  if (find_track(p.text) < 0) {
    msg_printf("Can't find track '%.150s'\n", p.text);
    net_state = CLIENT_DISCONNECTING;
    return;
  }
  net_track_name = string_pool_intern(p.text);
  net_state = CLIENT_TRACK_ACKED;
  send_at_once();
  // Must run before any rider of the new line-up is taken: it sets net_last_rider_index back to
  // NO_SLOT, without which low slots would be refused as old.
  per_race_reset();
}

void handle_rider_info(const net_server_packet& p) {
  if (!has_own_slot() || !state_in(CLIENT_TRACK_ACKED, CLIENT_BIKE_ACKED) || p.session != net_session) return;
  int slot = (int)p.slot;
  // Riders are taken in rising slot order, gaps allowed. After slot 3, another 3 or a late 2 is
  // dropped, while 7 is accepted. Before the first rider any slot below RIDER_SLOTS will do.
  if (slot >= RIDER_SLOTS || (net_last_rider_index != NO_SLOT && slot <= net_last_rider_index)) return;
  net_parse_rider_description(slot, p.text);
  net_lineup[slot] = LINEUP_NETWORK;
  net_last_rider_index = slot;
  net_state = CLIENT_BIKE_ACKED;
  send_at_once();
}

void handle_race_start(const net_server_packet& p) {
  // CLIENT_TRACK_ACKED is allowed as well, so a race can start without a single rider packet
  // before it.
  if (!has_own_slot() || !state_in(CLIENT_TRACK_ACKED, CLIENT_BIKE_ACKED) || p.session != net_session) return;
  // The own slot is marked last, so it is local even if a rider packet had marked it as a network
  // rider. The line-up must be complete before race_start reads it.
  net_lineup[own_slot] = LINEUP_LOCAL;
  net_parse_rider_description(own_slot, p.text);
  network_rider_count = p.rider_count;
  gate_drop_tick = net_gate_drop_tick;
  int started = race_start(net_lineup, 0, race_settings.record.current, net_race_time_ticks, net_race_laps, 0);
  // The state is set before the track check so that one send_at_once serves both outcomes: the
  // start acknowledgment, or the goodbye if the check below changes the state to
  // CLIENT_DISCONNECTING.
  net_state = CLIENT_START_ACKED;
  send_at_once();
  // A race that did not start has no loaded track to compare.
  if (!started || memcmp(track_digest, net_track_digest, sizeof net_track_digest) != 0) {
    msg_printf("Client track modified - does not match server's track (%.100s)\n",
               net_track_name ? net_track_name : "");
    net_state = CLIENT_DISCONNECTING;
  }
}

// The echo is the server's copy of a tick this client sent; one that is
// not a tick of the past (or is one from days ago) is no ping at all.
void own_ping(uint32_t echo) {
  // Unsigned on purpose: an echo from the future wraps to a huge number and fails the limit. At
  // tick 1000 an echo of 990 gives 10, while 1010 gives 4294967286.
  const uint32_t ticks = (uint32_t)current_tick - echo;
  if (echo != 0 && has_own_slot() && ticks <= NET_MAX_PING) rider_ping[own_slot] = (int)ticks;
}

void clock_step(uint32_t server_tick, uint32_t echo) {
  // Comes before current_tick can be replaced below, since the echo was taken from the clock as it
  // stood until now.
  own_ping(echo);
  // Only the first clock of a race sets current_tick. Later ones move just the estimate, so the
  // local simulation does not jump with each packet.
  if (last_server_tick == 0) current_tick = (int)server_tick;
  // Datagrams can arrive out of order, and an older one must not turn the estimate back. Between
  // packets net_tick advances the estimate by one each tick.
  if (server_tick > last_server_tick) {
    last_server_tick = server_tick;
    server_tick_estimate = (int)server_tick;
  }
  // The first clock after the start stands as the answer to the start acknowledgment. It ends the
  // resends, and the race length is printed just once.
  if (net_state == CLIENT_START_ACKED) {
    // Rounds to the nearest minute: 290 seconds is 4.83 minutes, plus 0.5 is 5.33, printed as 5.
    int minutes = (int)std::floor(race_time_ticks * TICK_SECONDS / 60 + 0.5);
    if (race_time_ticks > 0 && race_laps > 0)
      msg_printf("%d minutes + %d laps", minutes, race_laps);
    else if (race_time_ticks > 0)
      msg_printf("%d minutes", minutes);
    else
      msg_printf("%d laps", race_laps);
    net_state = CLIENT_RACING;
  }
}

void records_step(const net_server_packet& p) {
  for (int i = 0; i < p.records_present; i++) {
    net_state_record r;
    if (!net_state_record_at(&p, i, &r)) continue;
    int s = r.slot;
    bike* b = rider_bikes[s];
    // Takes only slots driven from the network, and only records newer than the last one used.
    // Repeats and late packets therefore never move a bike back.
    if (rider_controls[s] != RIDER_REMOTE || !b || (int)r.tick <= last_update_tick[s]) continue;
    // The last argument is the number of ticks since the previous record: 8 when the slot was at
    // tick 400 and this record is from 408.
    if (network_race()) bike_unpack_snapshot(b, r.snapshot, BIKE_SNAPSHOT_VERSION, (int)r.tick - last_update_tick[s]);
    rider_ping[s] = (int)r.ping;
    last_update_tick[s] = (int)r.tick;
    snapshot_history_push(s, (int)r.tick, r.snapshot);
    own_ping(p.echo);
  }
}

void handle_clock(const net_server_packet& p) {
  if (!has_own_slot() || !state_in(CLIENT_START_ACKED, CLIENT_RACING) || p.session != net_session) return;
  if (p.type == PKT_RIDER_STATE) {
    // Runs before the damage check, so whole records are used even when the packet's clock is then
    // refused.
    records_step(p);
    // A packet cut at the read size is what a full field sends: its whole
    // records and the clock at its head are good. Only one that ends
    // before it claims to is damaged, and its clock is not trusted; only a
    // broken server sends one, so the player is told.
    if (p.records_short) {
      msg_print("State packet too small\n");
      return;
    }
  }
  clock_step(p.server_tick, p.echo);
}

void handle(const unsigned char* bytes, int length, const net_server_packet& p) {
  switch (p.type) {
    case PKT_SERVER_FULL:
      msg_print("Server is full\n");
      break;
    case PKT_HELLO:
      handle_hello(p);
      break;
    case PKT_TRACK:
      handle_track(p);
      break;
    case PKT_RIDER_INFO:
      handle_rider_info(p);
      break;
    case PKT_RACE_START:
      handle_race_start(p);
      break;
    case PKT_CLOCK:
    case PKT_RIDER_STATE:
      handle_clock(p);
      break;
    case PKT_RESTART_VOTE:
      // Just stores the value the server sent; the state does not change.
      if (has_own_slot() && state_in(CLIENT_START_ACKED, CLIENT_RACING)) net_restart_vote_value = p.vote;
      break;
    case PKT_RESTART:
      // Session numbers must rise, so a repeated restart for the session already joined does
      // nothing.
      if (has_own_slot() && state_in(CLIENT_START_ACKED, CLIENT_RACING) && p.session > net_session) {
        net_session = p.session;
        // racing_step leaves net_last_send_time alone, so after a second of racing the resend time
        // has already passed and the restart goes out in this same tick.
        net_state = CLIENT_RESTARTING;
      }
      break;
    case PKT_DISCONNECT:
      msg_print("Disconnected\n");
      // Closes the socket in the middle of net_poll. The loop there and net_tick after it both
      // test net_socket again for this reason.
      net_reset();
      break;
    case PKT_SERVER_TEXT:
      msg_print(p.text);
      // This text ends the connection, unlike a MSG_CHAT line, which is only printed. No slot is
      // required, so it also works before a hello.
      net_state = CLIENT_DISCONNECTING;
      send_at_once();
      break;
    case PKT_RELIABLE:
      net_receive_reliable(bytes, length, &p);
      break;
    case PKT_RELIABLE_ACK:
      net_reliable_acknowledged(p.sequence);
      break;
    default:
      break;
  }
}

// The state packet of the current state, every second until the server
// moves the client on.
void send_state_packet() {
  switch (net_state) {
    case CLIENT_CONTACTING:
      // A line is printed only when the datagram went out; net_send reports the failure itself.
      if (send_connect() >= 0) msg_print("Contacting server\n");
      break;
    case CLIENT_SENDING_INFO:
      net_send_client_info();
      break;
    case CLIENT_TRACK_ACKED:
      if (send_session_ack(PKT_TRACK_ACK) >= 0) msg_print("Sending track acknowledgment\n");
      break;
    case CLIENT_BIKE_ACKED: {
      net_datagram d;
      // Names the highest slot accepted so far, so each resend repeats the same answer until
      // another rider arrives.
      net_build_bike_ack(&d, (uint32_t)own_slot, server_nonce, net_session, (uint32_t)net_last_rider_index);
      if (send_datagram(d) >= 0) msg_printf("Sending bike acknowledgment %d\n", net_last_rider_index);
      break;
    }
    case CLIENT_START_ACKED:
      send_session_ack(PKT_START_ACK);
      break;
    case CLIENT_RESTARTING:
      if (send_session_ack(PKT_RESTART) >= 0) msg_print("Sending restart\n");
      break;
    case CLIENT_DISCONNECTING:
      if (send_disconnect() >= 0) msg_print("Disconnecting\n");
      break;
    default:
      break;
  }
}

void racing_step() {
  bike* b = own_bike();
  if (b && network_race()) {
    int gates = race_gates_passed(b);
    // Compares counts, not gates: one message goes out per change and reports the latest gate
    // only. A count of zero has no gate to report.
    if (gates != net_gates_sent && gates >= 1) {
      net_gates_sent = gates;
      unsigned char payload[NET_CHECKPOINT_PAYLOAD];
      // Gates are numbered from 0 on the wire: with 3 gates passed, gate 2 and its time are sent.
      net_build_checkpoint_payload(payload, net_session, gates - 1, race_gate_time(b, gates - 1));
      net_queue_reliable(MSG_CHECKPOINTS, payload, sizeof payload);
    }
  }
  net_send_rider_state();
  // Waits until the player has left the set-up and chooser pages, so a series of changes made
  // there becomes one message.
  if (net_description_changed && menu_current_page != MENU_BIKE_SETUP_PAGE && menu_current_page != MENU_CHOOSER_PAGE) {
    char text[NET_RELIABLE_DESCRIPTION_BUFFER];
    int n = net_format_rider_description(text, sizeof text);
    net_queue_reliable(MSG_RIDER_DESCRIPTION, text, n);
    net_description_changed = 0;
  }
}

}  // namespace

int net_send(const void* bytes, int length) {
  int n = udp_send(net_socket, bytes, length, &server_address);
  if (n < 0 && udp_last_error) msg_printf("sendto error (%.100s)", udp_last_error);
  return n;
}

int net_format_rider_description(char* buffer, int size) {
  const char* textures[4];
  settings_local_rider_textures(textures);
  // The loop variable is a reference to the array's pointer, so a missing texture becomes an empty
  // text in the array itself before it is formatted.
  for (const char*& t : textures)
    if (!t) t = "";
  return net_format_description(buffer, size, settings_bike_options[settings_bike_option()], textures[0], textures[1],
                                textures[2], textures[3], rider_settings.number.text, rider_settings.name.text);
}

// Merges a description into the slot's row. A field that is present replaces the old one, an
// absent field keeps what was there, and one never given becomes empty, so no text pointer is left
// null.
void net_parse_rider_description(int slot, const char* text) {
  if (slot < 0 || slot >= RIDER_SLOTS || !text) return;
  net_rider_description d;
  net_parse_description(text, &d);
  remote_rider& r = remote_riders[slot];
  auto keep = [](const char*& to, const char* field, int present) {
    if (present)
      to = texture_field(field);
    else if (!to)
      to = string_pool_intern("");
  };
  auto keep_text = [](const char*& to, char* room, const char* field, int present) {
    // Cuts a text too long for the room and always terminates it. The old text is overwritten in
    // place, so a pointer taken from the row earlier shows the new text.
    if (present) snprintf(room, NET_FIELD_CHARS, "%s", field);
    if (present || !to) to = room;
  };
  // A slot's row starts anew (none) at each track: its room does too.
  if (!r.bike) described_bikes[slot][0] = 0;
  // per_race_reset nulls the pointer but not the room. Without this, a description lacking a name
  // would show the slot's name from the previous race, because keep_text points at the room
  // anyway.
  if (!r.name) described_names[slot][0] = 0;
  keep_text(r.bike, described_bikes[slot], d.field[NET_FIELD_BIKE], d.present[NET_FIELD_BIKE]);
  keep(r.riding_gear, d.field[NET_FIELD_GEAR], d.present[NET_FIELD_GEAR]);
  keep(r.bike_graphics, d.field[NET_FIELD_BIKE_GRAPHICS], d.present[NET_FIELD_BIKE_GRAPHICS]);
  keep(r.wheel_graphics, d.field[NET_FIELD_WHEEL_GRAPHICS], d.present[NET_FIELD_WHEEL_GRAPHICS]);
  keep(r.helmet, d.field[NET_FIELD_HELMET], d.present[NET_FIELD_HELMET]);
  keep_text(r.name, described_names[slot], d.field[NET_FIELD_NAME], d.present[NET_FIELD_NAME]);
  if (d.present[NET_FIELD_NUMBER]) {
    // The number is cut at NET_NUMBER_CHARS, which must stay below the 4 bytes of the array to
    // leave room for the terminator.
    size_t n = strnlen(d.field[NET_FIELD_NUMBER], NET_NUMBER_CHARS);
    memcpy(r.number, d.field[NET_FIELD_NUMBER], n);
    r.number[n] = 0;
  }
}

void net_send_client_info() {
  char text[NET_CLIENT_INFO_DESCRIPTION_BUFFER];
  net_format_rider_description(text, sizeof text);
  net_datagram d;
  // The password proof is computed from the server's nonce, so this packet makes sense only after
  // a hello has been accepted.
  net_build_client_info(&d, (uint32_t)own_slot, server_nonce, net_password_proof(net_password, server_nonce),
                        client_nonce, text);
  // The packet holds the current description, so no separate message about it is due.
  net_description_changed = 0;
  if (send_datagram(d) >= 0) msg_print("Sending client info\n");
}

void net_send_rider_state() {
  bike* b = own_bike();
  // Sends on ticks divisible by 4 only, such as 100 and 104. A lost packet is not repeated; the
  // next one carries a newer snapshot.
  if (!network_race() || !b || current_tick % 4 != 0) return;
  unsigned char snapshot[BIKE_SNAPSHOT_BYTES];
  bike_pack_snapshot(b, snapshot);
  net_datagram d;
  // Carries both the newest server tick heard and the client's own tick. The server's echo of the
  // latter is what own_ping measures.
  net_build_rider_state(&d, (uint32_t)own_slot, server_nonce, net_session, last_server_tick, (uint32_t)current_tick,
                        snapshot);
  send_datagram(d);
}

static_assert((int)NET_MAX_LAPS == (int)RACE_MAX_LAPS, "a server's laps are held to what any race may have");

void net_apply_checkpoint_events(const unsigned char* payload, int length) {
  net_checkpoints c;
  if (!net_parse_checkpoints(payload, length, &c) || c.session != net_session) return;
  // A gate past what the race can reach would size the rider's gate list
  // (and every walk over it) by the server's word alone.
  const int reach = race_gate_reach();
  int dropped = 0;
  net_checkpoint_event first_dropped = {};
  for (int i = 0; i < c.events_present; i++) {
    net_checkpoint_event e;
    if (!net_checkpoint_at(&c, i, &e)) continue;
    // The slot is compared unsigned before it is used as an index, so a huge value cannot turn
    // negative and pass. The own rider is skipped because this client counts those gates itself.
    if (e.slot >= (uint32_t)RIDER_SLOTS || (int)e.slot == own_slot || !rider_bikes[e.slot]) continue;
    if (e.gate < 0 || e.gate >= reach) {
      // Only the first refused event is kept and the rest are counted, so a message full of them
      // costs one log line.
      if (dropped++ == 0) first_dropped = e;
      continue;
    }
    bike* b = rider_bikes[e.slot];
    race_set_gate_time(b, e.gate, e.tick);
    // Turns a gate index into a count: an event for gate 4 means 5 gates passed.
    race_set_gates_passed(b, e.gate + 1);
  }
  if (dropped > 0)
    norl_log("Checkpoints dropped: %d outside the race's gates 0..%d (the first: slot %u, gate %d)\n", dropped,
             reach - 1, (unsigned)first_dropped.slot, (int)first_dropped.gate);
  // Done once after the whole message, so the order is worked out from all its events together.
  race_update_classification();
}

void net_apply_reliable(int subtype, const unsigned char* payload, int length) {
  // Room for the text of a whole datagram and its terminator.
  char text[NET_RECEIVE_SIZE + 1];
  switch (subtype) {
    case MSG_CHAT:
      net_payload_text(payload, length, text, sizeof text);
      msg_print(text);
      break;
    case MSG_CHECKPOINTS:
      net_apply_checkpoint_events(payload, length);
      break;
    case MSG_SERVER_FLAG:
      net_payload_text(payload, length, text, sizeof text);
      // Other flag texts are ignored. The setting holds across restarts, until net_reset clears
      // it.
      if (strcmp(text, "no_arcade") != 0) break;
      no_arcade_active = 1;
      // Only a player who rides with arcade physics has something to lose.
      if (bike_setup_settings.arcade.current == 1) msg_print("Arcade physics disabled");
      // Changes only local bikes that exist now; network riders are left as the server describes
      // them.
      for (int s = 0; s < RIDER_SLOTS; s++)
        if (rider_bikes[s] && rider_controls[s] == RIDER_LOCAL) bike_set_arcade(rider_bikes[s], 0);
      break;
    default:
      break;
  }
}

void net_poll() {
  // Bounded, so that a flood cannot hold the game thread: what is left
  // waits in the socket for the next tick.
  for (int i = 0; i < CAP_DATAGRAMS_PER_TICK && net_socket >= 0; i++) {
    // One byte more than is read, so the terminator below fits even when a datagram fills the read
    // size.
    unsigned char bytes[NET_RECEIVE_SIZE + 1];
    udp_address from;
    int n = net_receive(net_socket, bytes, NET_RECEIVE_SIZE, &from);
    // A negative count covers both an empty socket and an error; only the latter leaves a text to
    // print.
    if (n < 0) {
      if (udp_last_error) msg_printf("%.100s", udp_last_error);
      return;
    }
    // Only the server may speak to the client: anyone else could inject a
    // disconnect, a text or a race start.
    if (!udp_address_equal(&from, &server_address)) continue;
    bytes[n] = 0;
    net_server_packet p;
    if (!net_parse_server_packet(bytes, n, &p)) continue;
    handle(bytes, n, p);
  }
}

void net_tick() {
  if (!connect_address) return;
  // A closed socket means the connection has yet to begin, so this block runs once per connection.
  if (net_socket < 0) {
    if (!udp_resolve(&server_address, connect_address, NET_DEFAULT_PORT)) {
      msg_print("Can't resolve address\n");
      connect_address = nullptr;
      return;
    }
    int s = udp_open();
    if (s < 0) {
      msg_print("Can't create socket\n");
      connect_address = nullptr;
      return;
    }
    net_socket = s;
    net_state = CLIENT_CONTACTING;
    client_nonce = net_client_nonce(game_clock);
    // The connect just below counts as the first send, so the resend waits a full second.
    net_last_send_time = game_clock;
    send_connect();
    msg_print("Contacting server\n");
  }
  // Zero means no clock yet and must stay zero. A newer server tick read in net_poll below
  // replaces this guess.
  if (server_tick_estimate > 0) server_tick_estimate++;
  bike* b = own_bike();
  if (network_race() && b) {
    unsigned char snapshot[BIKE_SNAPSHOT_BYTES];
    bike_pack_snapshot(b, snapshot);
    // Stored before net_poll, where the first clock may replace current_tick, so the snapshot
    // keeps the tick it belongs to.
    snapshot_history_push(own_slot, current_tick, snapshot);
  }
  // Comes before the sends, so a handler's state change and its send_at_once take effect in this
  // tick.
  net_poll();
  if (net_socket < 0) return;
  net_resend_reliable();
  // Racing sends at its own pace and does not use the one-second timer below.
  if (net_state == CLIENT_RACING) {
    racing_step();
    return;
  }
  if (game_clock < net_last_send_time + 1.0) return;
  net_last_send_time = game_clock;
  send_state_packet();
}

// Returns to the offline state and can be called from inside a packet handler. The rider rows stay
// as they are; the next accepted track clears them.
void net_reset() {
  if (net_socket >= 0) udp_close(net_socket);
  net_socket = -1;
  connect_address = nullptr;
  own_slot = NO_SLOT;
  network_rider_count = NO_SLOT;
  net_state = CLIENT_CONTACTING;
  server_nonce = 0;
  net_session = 0;
  net_race_time_ticks = net_race_laps = net_gate_drop_tick = 0;
  server_tick_estimate = 0;
  last_server_tick = 0;
  net_gates_sent = 0;
  net_last_send_time = 0;
  // Both counters restart together with the emptied lists below, since old messages would not fit
  // the new numbering.
  reliable_next_seq = reliable_expected_seq = 0;
  net_description_changed = 0;
  no_arcade_active = 0;
  net_free_reliable_lists();
  // Datagrams still delayed from this connection would otherwise be handed to the next one.
  net_lag_clear();
}

void net_disconnect() {
  if (net_socket < 0) return;
  // Nobody has answered yet, so there is nobody to say goodbye to.
  if (net_state == CLIENT_CONTACTING) {
    msg_print("Disconnected\n");
    net_reset();
    return;
  }
  // The track, rider, start and clock handlers do not accept this state, so late packets cannot
  // pull the client back into the race.
  net_state = CLIENT_DISCONNECTING;
  send_at_once();
}

void net_leave() {
  if (net_socket < 0) return;
  // Sent once, without waiting for an answer. It must come before net_reset, which closes the
  // socket and forgets the slot and nonce that the goodbye carries.
  send_disconnect();
  msg_print("Disconnecting\n");
  net_reset();
}
