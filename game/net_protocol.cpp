// The multiplayer wire protocol. Every integer is 32-bit little-endian; a
// text field runs to the end of its datagram without terminator.
#include "game/net_protocol.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/ripemd160.h"

// Each byte is widened to uint32_t before its shift: left as a promoted int, a top byte of 0x80 or
// more would shift into the sign bit. Reading byte by byte also works at any alignment and on any
// host order. There is no length check, so the caller must know that four bytes are there.
uint32_t net_read_u32(const unsigned char* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void net_write_u32(unsigned char* p, uint32_t value) {
  p[0] = (unsigned char)value;
  p[1] = (unsigned char)(value >> 8);
  p[2] = (unsigned char)(value >> 16);
  p[3] = (unsigned char)(value >> 24);
}

// Type byte, own slot and server nonce: the head of every packet but the first.
static void begin_packet(net_datagram* d, int type, uint32_t own_slot, uint32_t server_nonce, int length) {
  // Bytes a builder doesn't write afterwards go out as zero rather than as leftovers of the
  // datagram's last use; in the client info header these are bytes 13 to 16 and 21 to 40.
  memset(d->bytes, 0, (size_t)length);
  d->bytes[0] = (unsigned char)type;
  net_write_u32(d->bytes + 1, own_slot);
  net_write_u32(d->bytes + 5, server_nonce);
  d->length = length;
}

void net_build_connect(net_datagram* d, int has_password) {
  // Sent before the server has given out a slot or nonce, so this one can't go through
  // begin_packet. Bytes 5 to 8 stay zero.
  memset(d->bytes, 0, 13);
  d->bytes[0] = PKT_CONNECT;
  net_write_u32(d->bytes + 1, has_password ? 1 : 0);
  net_write_u32(d->bytes + 9, CLIENT_VERSION);
  d->length = 13;
}

void net_build_client_info(net_datagram* d, uint32_t own_slot, uint32_t server_nonce, uint32_t password_proof,
                           uint32_t client_nonce, const char* description) {
  begin_packet(d, PKT_CLIENT_INFO, own_slot, server_nonce, NET_CLIENT_INFO_HEADER);
  net_write_u32(d->bytes + 9, password_proof);
  net_write_u32(d->bytes + 17, client_nonce);
  // The longest description, 981 bytes, ends the datagram at 41 + 981 = 1022, within its 1024
  // bytes. A null or empty one sends the header alone.
  size_t n = description ? strnlen(description, NET_CLIENT_INFO_DESCRIPTION_BUFFER - 1) : 0;
  if (n) memcpy(d->bytes + NET_CLIENT_INFO_HEADER, description, n);
  d->length = NET_CLIENT_INFO_HEADER + (int)n;
}

int net_build_session_ack(net_datagram* d, int type, uint32_t own_slot, uint32_t server_nonce, uint32_t session) {
  // A refused type leaves the datagram as it was, so a caller that ignores the result would send
  // whatever it held before.
  if (type != PKT_TRACK_ACK && type != PKT_START_ACK && type != PKT_RESTART) return 0;
  begin_packet(d, type, own_slot, server_nonce, 13);
  net_write_u32(d->bytes + 9, session);
  return 1;
}

void net_build_bike_ack(net_datagram* d, uint32_t own_slot, uint32_t server_nonce, uint32_t session,
                        uint32_t last_rider_index) {
  begin_packet(d, PKT_BIKE_ACK, own_slot, server_nonce, 17);
  net_write_u32(d->bytes + 9, session);
  net_write_u32(d->bytes + 13, last_rider_index);
}

void net_build_rider_state(net_datagram* d, uint32_t own_slot, uint32_t server_nonce, uint32_t session,
                           uint32_t last_server_tick, uint32_t current_tick,
                           const unsigned char snapshot[NET_SNAPSHOT_SIZE]) {
  begin_packet(d, PKT_RIDER_STATE, own_slot, server_nonce, 21 + NET_SNAPSHOT_SIZE);
  net_write_u32(d->bytes + 9, session);
  net_write_u32(d->bytes + 13, last_server_tick);
  net_write_u32(d->bytes + 17, current_tick);
  memcpy(d->bytes + 21, snapshot, NET_SNAPSHOT_SIZE);
}

void net_build_restart_vote(net_datagram* d, uint32_t own_slot, uint32_t server_nonce) {
  begin_packet(d, PKT_RESTART_VOTE, own_slot, server_nonce, 13);
  net_write_u32(d->bytes + 9, 1);
}

void net_build_disconnect(net_datagram* d, uint32_t own_slot, uint32_t server_nonce) {
  begin_packet(d, PKT_DISCONNECT, own_slot, server_nonce, 9);
}

int net_build_reliable(net_datagram* d, uint32_t own_slot, uint32_t server_nonce, uint32_t sequence, int subtype,
                       const void* payload, int length) {
  // Both checks come before begin_packet, so a refusal leaves the datagram untouched. The payload
  // limit is 484 - 14 = 470 bytes, and a null payload is accepted only with length 0.
  if (length < 0 || length > NET_RELIABLE_MAX_PAYLOAD || (length > 0 && !payload)) return 0;
  if (subtype < 0 || subtype > 255) return 0;
  begin_packet(d, PKT_RELIABLE, own_slot, server_nonce, NET_RELIABLE_HEADER);
  net_write_u32(d->bytes + 9, sequence);
  // The subtype has a single byte, hence the 0 to 255 check above. It sits at offset 13 here but
  // at 5 in a reliable packet from the server, which carries no slot or nonce.
  d->bytes[13] = (unsigned char)subtype;
  if (length > 0) memcpy(d->bytes + NET_RELIABLE_HEADER, payload, (size_t)length);
  d->length = NET_RELIABLE_HEADER + length;
  return 1;
}

void net_build_reliable_ack(net_datagram* d, uint32_t own_slot, uint32_t server_nonce, uint32_t sequence) {
  begin_packet(d, PKT_RELIABLE_ACK, own_slot, server_nonce, 13);
  net_write_u32(d->bytes + 9, sequence);
}

void net_build_checkpoint_payload(unsigned char out[NET_CHECKPOINT_PAYLOAD], uint32_t session, int32_t gate,
                                  int32_t tick) {
  // The casts keep the two's complement bits, so a gate of -1 travels as four 0xff bytes.
  net_write_u32(out, session);
  net_write_u32(out + 4, (uint32_t)gate);
  net_write_u32(out + 8, (uint32_t)tick);
}

uint32_t net_password_proof(const char* password, uint32_t server_nonce) {
  // Only a null password gives the fixed 0; an empty one is still hashed together with the nonce.
  if (!password) return 0;
  ripemd160_ctx ctx;
  ripemd160_init(&ctx);
  ripemd160_update(&ctx, password, strlen(password));
  unsigned char nonce[4];
  net_write_u32(nonce, server_nonce);
  ripemd160_update(&ctx, nonce, 4);
  ripemd160_final(&ctx);
  uint32_t proof = (uint32_t)ctx.digest[0] << 24 | (uint32_t)ctx.digest[1] << 16 | (uint32_t)ctx.digest[2] << 8 |
                   (uint32_t)ctx.digest[3];
  // The digest is derived from the password: leave none of it behind.
  volatile unsigned char* wipe = (volatile unsigned char*)&ctx;
  // The writes go through a volatile pointer because the context is dead after this loop, and the
  // compiler could otherwise drop them. The proof has to be taken out before, since the digest
  // lies inside the context.
  for (size_t i = 0; i < sizeof ctx; i++) wipe[i] = 0;
  return proof;
}

uint32_t net_client_nonce(double game_clock) {
  // Subtracting the floor gives a fraction that isn't negative even for a negative clock: -0.25
  // becomes 0.75. Infinity and NaN count as 0, because converting them to an integer would be
  // undefined.
  double f = std::isfinite(game_clock) ? game_clock - std::floor(game_clock) : 0.0;
  uint32_t k = (uint32_t)(int64_t)(f * 1000000.0);
  // Unsigned arithmetic, so the product wraps modulo 2^32 by definition. A clock on a whole second
  // gives k = 0 and the nonce 12345.
  return k * 1103515245u + 12345u;
}

// ---- Rider descriptions -------------------------------------------------

int net_format_description(char* buffer, int size, const char* bike, const char* gear, const char* bike_graphics,
                           const char* wheel_graphics, const char* helmet, const char* number, const char* name) {
  if (!buffer || size <= 0) return 0;
  const char* f[7] = {bike, gear, bike_graphics, wheel_graphics, helmet, number, name};
  // The four '|' and two '\n' of the full form. Texts of 20 characters together make 26, which
  // needs a size of at least 27 with the terminator.
  size_t total = 6;
  // Taken by reference, so that an empty text replaces the null in the array itself, where
  // snprintf reads it later.
  for (auto& s : f) {
    if (!s) s = "";
    total += strlen(s);
  }
  int n;
  if (total < (size_t)size)
    n = snprintf(buffer, (size_t)size, "%s|%s|%s|%s|%s\n%s\n%s", f[0], f[1], f[2], f[3], f[4], f[5], f[6]);
  else
    n = snprintf(buffer, (size_t)size, "%s\n%s\n%s", f[0], f[5], f[6]);
  if (n < 0) {
    buffer[0] = 0;
    return 0;
  }
  // snprintf returns the length it wanted, not what it stored. When even the short form is cut,
  // the buffer holds size - 1 characters.
  return n < size ? n : size - 1;
}

// Copies [begin, end) into a field, cut to the field's width.
static void store_field(net_rider_description* out, int which, const char* begin, const char* end, size_t cap) {
  // The cap must be below NET_FIELD_CHARS, as the terminator goes right after the copied text. An
  // empty range still marks the field present, which tells "sent empty" from "not sent".
  size_t n = (size_t)(end - begin);
  if (n > cap) n = cap;
  memcpy(out->field[which], begin, n);
  out->field[which][n] = 0;
  out->present[which] = 1;
}

void net_parse_description(const char* text, net_rider_description* out) {
  for (int i = 0; i < NET_FIELD_COUNT; i++) {
    out->field[i][0] = 0;
    out->present[i] = 0;
  }
  if (!text) return;
  const size_t cap = NET_FIELD_CHARS - 1;
  // Every search below is bounded by this end, so text past 1023 characters is ignored and any
  // piece fits a field.
  const char* end = text + strnlen(text, cap);
  const char* lf = (const char*)memchr(text, '\n', (size_t)(end - text));
  const char* head_end = lf ? lf : end;
  if (lf) {
    const char* number = lf + 1;
    const char* lf2 = (const char*)memchr(number, '\n', (size_t)(end - number));
    // Without a second newline the number runs to the end and the name stays absent. A number
    // "1234" is kept as "123".
    store_field(out, NET_FIELD_NUMBER, number, lf2 ? lf2 : end, NET_NUMBER_CHARS);
    if (lf2) {
      const char* name = lf2 + 1;
      const char* lf3 = (const char*)memchr(name, '\n', (size_t)(end - name));
      store_field(out, NET_FIELD_NAME, name, lf3 ? lf3 : end, cap);
    }
  }
  // bike|gear|bike graphics|wheel graphics|helmet, anything after a
  // further '|' ignored.
  const char* p = text;
  // Relies on the five enum values being consecutive. "a||c" gives bike "a", an empty gear that is
  // present and bike graphics "c", with the other two absent. The short form has no '|', so its
  // first line fills the bike alone.
  for (int which = NET_FIELD_BIKE; which <= NET_FIELD_HELMET; which++) {
    const char* bar = (const char*)memchr(p, '|', (size_t)(head_end - p));
    store_field(out, which, p, bar ? bar : head_end, cap);
    if (!bar) break;
    p = bar + 1;
  }
}

int net_texture_field_ok(const char* field) {
  if (!field) return 0;
  if (!field[0]) return 1;
  if (field[0] != '@') return 0;
  const char* name = field + 1;
  // Looks one character past the limit, so a result of 256 means too long. Once that is refused, a
  // terminator is known to be in reach of strstr.
  size_t n = strnlen(name, 256);
  if (n == 0 || n > 255 || name[0] == '/') return 0;
  if (strstr(name, "..")) return 0;
  for (size_t i = 0; i < n; i++) {
    // Unsigned, or bytes from 128 up could turn negative and be refused as control characters.
    unsigned char ch = (unsigned char)name[i];
    if (ch < 32 || ch == 127 || ch == '\\' || ch == ':') return 0;
  }
  return 1;
}

// ---- Server to client ---------------------------------------------------

int net_server_min_size(int type) {
  // Each size covers the fixed fields that net_parse_server_packet reads for the type with no
  // further check, so the two must change together. PKT_TRACK, for one, is 17 bytes plus a 20-byte
  // digest.
  switch (type) {
    case PKT_SERVER_FULL: return 1;
    case PKT_HELLO: return 13;
    case PKT_TRACK: return 37;
    case PKT_RIDER_INFO: return 9;
    case PKT_RACE_START: return 9;
    case PKT_CLOCK: return 13;
    case PKT_RIDER_STATE: return 17;
    case PKT_RESTART_VOTE: return 5;
    case PKT_RESTART: return 5;
    case PKT_DISCONNECT: return 1;
    case PKT_SERVER_TEXT: return 1;
    case PKT_RELIABLE: return 6;
    case PKT_RELIABLE_ACK: return 5;
    default: return 0;
  }
}

static int32_t clamp_i32(uint32_t raw, int32_t low, int32_t high) {
  // A raw value of 2^31 or more turns negative and ends at low, not high: 0xffffffff becomes -1
  // and then 0.
  int32_t v = (int32_t)raw;
  return v < low ? low : v > high ? high : v;
}

static void copy_text(net_server_packet* out, const unsigned char* bytes, int from, int length) {
  int n = length > from ? length - from : 0;
  // The parser has cut length to 1023, so the terminator fits in the 1024 bytes of text.
  if (n) memcpy(out->text, bytes + from, (size_t)n);
  out->text[n] = 0;
  out->text_length = (int)strnlen(out->text, (size_t)n);
}

int net_parse_server_packet(const unsigned char* bytes, int length, net_server_packet* out) {
  // Everything starts at zero, so fields that don't belong to the type read as 0 or null. Some
  // checks fail after the type is stored, so callers must go by the result, not by the type. The
  // records and payload pointers last only as long as the caller's bytes.
  memset(out, 0, sizeof *out);
  out->type = -1;
  if (!bytes || length <= 0) return 0;
  if (length > NET_RECEIVE_SIZE) length = NET_RECEIVE_SIZE;
  int type = bytes[0];
  int min = net_server_min_size(type);
  if (min == 0 || length < min) return 0;
  out->type = type;
  switch (type) {
    case PKT_SERVER_FULL:
    case PKT_DISCONNECT:
      break;
    case PKT_HELLO:
      out->slot = net_read_u32(bytes + 1);
      out->nonce = net_read_u32(bytes + 5);
      out->version = net_read_u32(bytes + 9);
      if (out->slot >= NET_NO_SLOT) return 0;
      break;
    case PKT_TRACK:
      out->session = net_read_u32(bytes + 1);
      out->race_time_ticks = clamp_i32(net_read_u32(bytes + 5), 0, NET_MAX_TICK);
      out->laps = clamp_i32(net_read_u32(bytes + 9), 0, NET_MAX_LAPS);
      out->gate_drop_tick = clamp_i32(net_read_u32(bytes + 13), 0, NET_MAX_TICK);
      memcpy(out->digest, bytes + 17, 20);
      copy_text(out, bytes, 37, length);
      break;
    case PKT_RIDER_INFO:
      out->session = net_read_u32(bytes + 1);
      out->slot = net_read_u32(bytes + 5);
      if (out->slot >= NET_NO_SLOT) return 0;
      copy_text(out, bytes, 9, length);
      break;
    case PKT_RACE_START:
      out->session = net_read_u32(bytes + 1);
      // 160 means no network race; a larger count means nothing more.
      out->rider_count = clamp_i32(net_read_u32(bytes + 5), 0, NET_NO_SLOT);
      copy_text(out, bytes, 9, length);
      break;
    case PKT_CLOCK:
    case PKT_RIDER_STATE:
      out->session = net_read_u32(bytes + 1);
      out->server_tick = net_read_u32(bytes + 5);
      out->echo = net_read_u32(bytes + 9);
      if (out->server_tick > NET_MAX_TICK) return 0;
      if (type == PKT_RIDER_STATE) {
        out->record_count = net_read_u32(bytes + 13);
        // A full read has room for (1023 - 17) / 47 = 21 records. With a sent count of 30 that
        // gives 21 present and records_cut; a 111-byte datagram claiming 3 holds 2 and sets
        // records_short. The 64-bit types keep a huge count from turning negative in the
        // comparison.
        int64_t room = (int64_t)(length - 17) / NET_STATE_RECORD_SIZE;
        int64_t wanted = out->record_count;
        out->records_present = (int)(wanted < room ? wanted : room);
        out->records_short = wanted > room && length < NET_RECEIVE_SIZE;
        out->records_cut = wanted > room && length == NET_RECEIVE_SIZE;
        out->records = bytes + 17;
      }
      break;
    case PKT_RESTART_VOTE:
      out->vote = (int32_t)net_read_u32(bytes + 1);
      break;
    case PKT_RESTART:
      out->session = net_read_u32(bytes + 1);
      break;
    case PKT_SERVER_TEXT:
      copy_text(out, bytes, 1, length);
      break;
    case PKT_RELIABLE:
      out->sequence = net_read_u32(bytes + 1);
      out->subtype = bytes[5];
      out->payload = bytes + 6;
      out->payload_length = length - 6;
      break;
    case PKT_RELIABLE_ACK:
      out->sequence = net_read_u32(bytes + 1);
      break;
  }
  return 1;
}

int net_state_record_at(const net_server_packet* p, int index, net_state_record* out) {
  if (p->type != PKT_RIDER_STATE || index < 0 || index >= p->records_present) return 0;
  const unsigned char* r = p->records + (size_t)index * NET_STATE_RECORD_SIZE;
  // Slot and ping share a word, the slot in the low six bits: 3205 is 50 * 64 + 5, so slot 5 with
  // ping 50.
  uint32_t word = net_read_u32(r);
  out->slot = (int)(word & 63);
  out->ping = word >> 6;
  out->tick = net_read_u32(r + 4);
  out->snapshot = r + 8;
  // The record is already filled in when a high tick makes this 0. Only this record is refused;
  // those after it can still be read.
  return out->tick <= NET_MAX_TICK;
}

int net_parse_checkpoints(const unsigned char* payload, int length, net_checkpoints* out) {
  memset(out, 0, sizeof *out);
  if (!payload || length < 8) return 0;
  out->session = net_read_u32(payload);
  out->count = net_read_u32(payload + 4);
  // A count beyond the payload isn't an error here: 32 bytes hold (32 - 8) / 12 = 2 events, even
  // if 5 were announced.
  int64_t room = (int64_t)(length - 8) / NET_CHECKPOINT_EVENT_SIZE;
  int64_t wanted = out->count;
  out->events_present = (int)(wanted < room ? wanted : room);
  out->events = payload + 8;
  return 1;
}

int net_checkpoint_at(const net_checkpoints* c, int index, net_checkpoint_event* out) {
  if (index < 0 || index >= c->events_present) return 0;
  const unsigned char* e = c->events + (size_t)index * NET_CHECKPOINT_EVENT_SIZE;
  out->slot = net_read_u32(e);
  // Gate and tick are handed over as sent and can be negative; range checks are left to the
  // caller.
  out->gate = (int32_t)net_read_u32(e + 4);
  out->tick = (int32_t)net_read_u32(e + 8);
  return 1;
}

int net_payload_text(const unsigned char* payload, int length, char* out, int out_size) {
  if (!out || out_size <= 0) return 0;
  int n = payload && length > 0 ? length : 0;
  // Keeps one byte for the terminator: "hello" into 5 bytes becomes "hell", length 4.
  if (n > out_size - 1) n = out_size - 1;
  if (n > 0) memcpy(out, payload, (size_t)n);
  out[n] = 0;
  return (int)strnlen(out, (size_t)n);
}
