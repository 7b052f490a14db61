// The test race server. Its byte layouts are written out here from the
// protocol tables, apart from the client's codec on purpose.
#include "tests/game/race_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/ripemd160.h"

namespace {

// Plays the server's half of the race protocol over one non-blocking UDP socket, moving only when
// a test calls it. rs_poll hands each datagram it takes to handle, which checks size, slot and
// nonce and then leads the sender through hello, track, riders, race start and racing. There is no
// timer: the client's answers drive the progress, and a repeated answer makes the server send the
// matching reply again. Replies pass through send_to, which keeps them in the outbox while hold is
// set. Tests read the outcome from events, violations and the client entries.
enum {
  T_CONNECT = 0, T_FULL = 1, T_HELLO = 2, T_CLIENT_INFO = 3, T_TRACK = 4, T_TRACK_ACK = 5,
  T_RIDER_INFO = 6, T_BIKE_ACK = 7, T_RACE_START = 8, T_START_ACK = 9, T_CLOCK = 10,
  T_RIDER_STATE = 11, T_VOTE = 13, T_RESTART = 14, T_DISCONNECT = 15, T_TEXT = 16,
  T_RELIABLE = 17, T_RELIABLE_ACK = 18,
};

// The caller must know that four bytes exist from the given place on. Each byte is widened before
// its shift because an unsigned char would become a signed int, which a top byte of 128 or more
// overflows. Hex bytes 10 27 00 00 give 10000.
uint32_t get32(const std::vector<unsigned char>& b, size_t at) {
  return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

bool same_peer(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// Takes an address rather than a slot, so an answer can also go to a sender without a client
// entry: one turned away as full, or one just removed.
void send_to(race_server* rs, const sockaddr_in& peer, const std::vector<unsigned char>& bytes) {
  rs_datagram d{bytes, peer};
  if (rs->hold) {
    rs->outbox.push_back(d);
    return;
  }
  sendto(rs->fd, bytes.data(), bytes.size(), 0, (const sockaddr*)&peer, sizeof peer);
}

void send_client(race_server* rs, const rs_client& c, const std::vector<unsigned char>& bytes) {
  send_to(rs, c.peer, bytes);
}

// The pointer leads into the clients vector, so it holds only until a client is added or removed.
rs_client* client_by_peer(race_server* rs, const sockaddr_in& peer) {
  for (auto& c : rs->clients)
    if (same_peer(c.peer, peer)) return &c;
  return nullptr;
}

// Only notes the complaint; the caller decides what follows. A wrong client version is noted and
// the connect goes on, while a wrong size ends the handling of that packet.
void violation(race_server* rs, const std::string& what) { rs->violations.push_back(what); }

// The client has to repeat this slot and nonce in its later packets, where handle compares them.
void send_hello(race_server* rs, const rs_client& c) {
  std::vector<unsigned char> b{T_HELLO};
  rs_put32(b, (uint32_t)c.slot);
  rs_put32(b, c.nonce);
  rs_put32(b, rs->config.protocol_version);
  send_client(rs, c, b);
}

// After the type byte come session at 1, race time at 5, laps at 9, gate drop at 13, the digest at
// 17 to 36 and the track name from 37. The name has no terminator or length; it runs to the end of
// the datagram.
void send_track(race_server* rs, const rs_client& c) {
  std::vector<unsigned char> b{T_TRACK};
  rs_put32(b, rs->session);
  rs_put32(b, (uint32_t)rs->config.race_time_ticks);
  rs_put32(b, (uint32_t)rs->config.laps);
  rs_put32(b, (uint32_t)rs->config.gate_drop_tick);
  b.insert(b.end(), rs->config.digest, rs->config.digest + 20);
  b.insert(b.end(), rs->config.track.begin(), rs->config.track.end());
  send_client(rs, c, b);
  rs->events.push_back("track " + std::to_string(c.slot));
}

// Every described rider but this client, in increasing slot order.
std::vector<std::pair<int, std::string>> others(race_server* rs, const rs_client& c) {
  std::vector<std::pair<int, std::string>> list = rs->config.extra_riders;
  for (auto& o : rs->clients)
    if (o.slot != c.slot && o.described) list.push_back({o.slot, o.description});
  // Two lists were joined, so the order has to be made here: continue_riders takes an acknowledged
  // slot to mean that every lower one is done with.
  std::sort(list.begin(), list.end());
  return list;
}

void send_rider_info(race_server* rs, const rs_client& c, int slot, const std::string& description) {
  std::vector<unsigned char> b{T_RIDER_INFO};
  rs_put32(b, rs->session);
  rs_put32(b, (uint32_t)slot);
  b.insert(b.end(), description.begin(), description.end());
  send_client(rs, c, b);
  rs->events.push_back("rider " + std::to_string(c.slot) + " " + std::to_string(slot));
}

void send_race_start(race_server* rs, rs_client& c) {
  std::vector<unsigned char> b{T_RACE_START};
  rs_put32(b, rs->session);
  // The count includes the client itself: two others give 3.
  rs_put32(b, (uint32_t)(others(rs, c).size() + 1));
  const std::string& own = rs->config.own_description.empty() ? c.description : rs->config.own_description;
  b.insert(b.end(), own.begin(), own.end());
  send_client(rs, c, b);
  c.stage = RS_START_SENT;
  rs->events.push_back("start " + std::to_string(c.slot));
}

// Riders after the newest one the client took, or the race start.
void continue_riders(race_server* rs, rs_client& c, int after) {
  bool sent = false;
  for (auto& o : others(rs, c)) {
    // 160 stands for no rider taken yet and skips nobody. With others in slots 1, 3 and 5, 160
    // sends all three, 3 sends only 5, and 5 sends none, which brings on the race start.
    if (after != 160 && o.first <= after) continue;
    send_rider_info(rs, c, o.first, o.second);
    sent = true;
  }
  if (!sent) send_race_start(rs, c);
}

void send_reliable_ack(race_server* rs, const rs_client& c, uint32_t seq) {
  std::vector<unsigned char> b{T_RELIABLE_ACK};
  rs_put32(b, seq);
  send_client(rs, c, b);
}

// The message stays at the front of the queue until its number is acknowledged, so another call
// repeats it under the same number.
void send_reliable_head(race_server* rs, const rs_client& c) {
  if (c.out.empty()) return;
  std::vector<unsigned char> b{T_RELIABLE};
  rs_put32(b, c.out.front().first);
  b.insert(b.end(), c.out.front().second.begin(), c.out.front().second.end());
  send_client(rs, c, b);
}

// Hashes the password followed by the nonce's four bytes, low byte first, so the proof changes
// with the nonce. A digest beginning 01 02 03 04 gives 0x01020304.
uint32_t expected_proof(const std::string& password, uint32_t nonce) {
  ripemd160_ctx ctx;
  ripemd160_init(&ctx);
  ripemd160_update(&ctx, password.data(), password.size());
  unsigned char n[4] = {(unsigned char)nonce, (unsigned char)(nonce >> 8), (unsigned char)(nonce >> 16),
                        (unsigned char)(nonce >> 24)};
  ripemd160_update(&ctx, n, 4);
  ripemd160_final(&ctx);
  // Bytes 9..12 of the packet are d3 d2 d1 d0; read them back little-endian.
  return (uint32_t)ctx.digest[3] | (uint32_t)ctx.digest[2] << 8 | (uint32_t)ctx.digest[1] << 16 |
         (uint32_t)ctx.digest[0] << 24;
}

// Erasing shifts the clients behind the removed one, so a pointer or reference into the list must
// not be used afterwards.
void remove_client(race_server* rs, int slot) {
  rs->clients.erase(std::remove_if(rs->clients.begin(), rs->clients.end(),
                                   [slot](const rs_client& c) { return c.slot == slot; }),
                    rs->clients.end());
}

void apply_client_reliable(race_server* rs, rs_client& c, int subtype, const std::vector<unsigned char>& payload) {
  // Recorded before any check, so applied also holds messages whose payload is refused or whose
  // subtype has no branch below.
  c.applied.push_back({subtype, payload});
  if (subtype == 19) {
    if (payload.size() > 466) violation(rs, "chat too long");
    for (auto& o : rs->clients)
      if (o.slot != c.slot) rs_send_reliable(rs, o.slot, 19, payload);
  } else if (subtype == 21) {
    if (payload.size() != 12) {
      violation(rs, "checkpoint payload size");
      return;
    }
    // The client's 12 bytes become 20: its first number, a 1, its slot, then its other two
    // numbers. The slot comes from the server's own entry, as the payload is not read for it.
    std::vector<unsigned char> relay;
    rs_put32(relay, get32(payload, 0));
    rs_put32(relay, 1);
    rs_put32(relay, (uint32_t)c.slot);
    rs_put32(relay, get32(payload, 4));
    rs_put32(relay, get32(payload, 8));
    for (auto& o : rs->clients)
      if (o.slot != c.slot) rs_send_reliable(rs, o.slot, 21, relay);
  } else if (subtype == 3) {
    if (payload.size() > 464) violation(rs, "description too long");
    // The new text is used in rider packets sent from now on; the other clients are not told at
    // this point.
    c.description.assign(payload.begin(), payload.end());
  }
}

void handle(race_server* rs, const rs_datagram& d) {
  const std::vector<unsigned char>& b = d.bytes;
  if (b.empty()) {
    violation(rs, "empty datagram");
    return;
  }
  int type = b[0];
  rs_client* c = client_by_peer(rs, d.peer);

  // Handled ahead of the slot and nonce check, because the client learns both from the hello that
  // answers this packet.
  if (type == T_CONNECT) {
    if (b.size() != 13) return violation(rs, "connect size");
    if (get32(b, 9) != 11) violation(rs, "client version");
    uint32_t wants_password = get32(b, 1);
    if (wants_password > 1) violation(rs, "password flag");
    // A connect from a known address is a repeat: the client keeps its slot and is sent the hello
    // again.
    if (!c) {
      if ((int)rs->clients.size() >= rs->config.capacity) {
        send_to(rs, d.peer, {T_FULL});
        rs->events.push_back("full");
        return;
      }
      // The lowest free slot is taken: with 0 and 2 in use and first_slot 0, the next client gets
      // 1.
      int slot = rs->config.first_slot;
      while (rs_client_at(rs, slot)) slot++;
      rs_client fresh;
      fresh.peer = d.peer;
      fresh.slot = slot;
      // Depends on the slot alone, so a test sees the same value in each run; slot 1 gets
      // 0x5eed1eef.
      fresh.nonce = 0x5eed0000u + (uint32_t)slot * 7919u;
      rs->clients.push_back(fresh);
      c = &rs->clients.back();
      rs->events.push_back("hello " + std::to_string(slot));
    }
    // Refused only after the entry is made, because rs_send_text finds the address through the
    // slot.
    if (!rs->config.password.empty() && wants_password != 1) {
      rs_send_text(rs, c->slot, "Password required");
      return;
    }
    send_hello(rs, *c);
    return;
  }
  if (!c) return violation(rs, "unknown sender");
  // Type, slot and nonce fill the first nine bytes. Each case below checks its own size before it
  // reads further.
  if (b.size() < 9) return violation(rs, "short packet");
  if ((int)get32(b, 1) != c->slot || get32(b, 5) != c->nonce) return violation(rs, "slot or nonce");

  switch (type) {
    case T_CLIENT_INFO: {
      if (b.size() < 41 || b.size() > 41 + 981) return violation(rs, "client info size");
      // With the track already sent, this packet is taken as a repeat and the track goes out
      // again. In later stages it is ignored, as it would throw the client back.
      if (c->stage != RS_HELLO_SENT && c->stage != RS_TRACK_SENT) return;
      uint32_t proof = get32(b, 9);
      uint32_t want = rs->config.password.empty() ? 0 : expected_proof(rs->config.password, c->nonce);
      if (proof != want) {
        rs->events.push_back("bad password " + std::to_string(c->slot));
        rs_send_text(rs, c->slot, "Wrong password");
        return;
      }
      c->client_nonce = get32(b, 17);
      c->description.assign(b.begin() + 41, b.end());
      c->described = true;
      c->stage = RS_TRACK_SENT;
      send_track(rs, *c);
      return;
    }
    case T_TRACK_ACK:
      if (b.size() != 13) return violation(rs, "track ack size");
      // A repeat after the start was sent means the start was lost.
      if (get32(b, 9) != rs->session || (c->stage != RS_TRACK_SENT && c->stage != RS_START_SENT)) return;
      continue_riders(rs, *c, 160);
      return;
    case T_BIKE_ACK: {
      if (b.size() != 17) return violation(rs, "bike ack size");
      if (get32(b, 9) != rs->session || (c->stage != RS_TRACK_SENT && c->stage != RS_START_SENT)) return;
      int after = (int)get32(b, 13);
      c->last_rider_acked = after;
      // Only the newest rider taken moves on; an older one repeats the rest.
      continue_riders(rs, *c, after);
      return;
    }
    case T_START_ACK:
      if (b.size() != 13) return violation(rs, "start ack size");
      if (get32(b, 9) != rs->session) return;
      if (c->stage == RS_START_SENT) {
        c->stage = RS_RACING;
        rs->events.push_back("racing " + std::to_string(c->slot));
      }
      // A repeated acknowledgement logs nothing new but sends the clock again.
      if (c->stage == RS_RACING) rs_send_clock(rs, c->slot);
      return;
    case T_RIDER_STATE:
      if (b.size() != 60) return violation(rs, "rider state size");
      if (get32(b, 9) != rs->session || c->stage != RS_RACING) return;
      c->state_server_tick = get32(b, 13);
      c->state_client_tick = get32(b, 17);
      // The last 39 of the 60 bytes are kept as they came, and rs_relay_states passes them on
      // unchanged.
      memcpy(c->snapshot, b.data() + 21, 39);
      c->has_state = true;
      c->states++;
      if (rs->config.auto_relay) rs_relay_states(rs);
      return;
    case T_VOTE: {
      if (b.size() != 13) return violation(rs, "vote size");
      if (get32(b, 9) != 1) violation(rs, "vote value");
      c->votes++;
      std::vector<unsigned char> reply{T_VOTE};
      rs_put32(reply, (uint32_t)c->votes);
      send_client(rs, *c, reply);
      return;
    }
    case T_RESTART:
      if (b.size() != 13) return violation(rs, "restart ack size");
      // rs_restart has already raised the session, so an answer to an earlier restart fails here,
      // and the stage test drops repeats.
      if (get32(b, 9) != rs->session || c->stage != RS_RESTART_SENT) return;
      c->stage = RS_TRACK_SENT;
      c->last_rider_acked = 160;
      send_track(rs, *c);
      return;
    case T_DISCONNECT: {
      if (b.size() != 9) return violation(rs, "disconnect size");
      // Copied because remove_client destroys the entry before the answer is sent.
      sockaddr_in peer = c->peer;
      rs->events.push_back("gone " + std::to_string(c->slot));
      remove_client(rs, c->slot);
      send_to(rs, peer, {T_DISCONNECT});
      return;
    }
    case T_RELIABLE: {
      if (b.size() < 14 || b.size() > 484) return violation(rs, "reliable size");
      uint32_t seq = get32(b, 9);
      // The client keeps one message in flight: a number past the next one
      // means it did not wait, and is neither applied nor acknowledged.
      if (seq > c->expected_seq) return violation(rs, "reliable sent ahead");
      // A duplicate is acknowledged too, since the client may be repeating it because the first
      // acknowledgement was lost.
      send_reliable_ack(rs, *c, seq);
      if (seq < c->expected_seq) {
        c->duplicates++;
        return;
      }
      c->expected_seq++;
      apply_client_reliable(rs, *c, b[13], std::vector<unsigned char>(b.begin() + 14, b.end()));
      return;
    }
    case T_RELIABLE_ACK:
      if (b.size() != 13) return violation(rs, "reliable ack size");
      // Only the front number counts, so a late acknowledgement of an earlier message removes
      // nothing.
      if (!c->out.empty() && c->out.front().first == get32(b, 9)) {
        c->out.erase(c->out.begin());
        send_reliable_head(rs, *c);
      }
      return;
    default:
      violation(rs, "type " + std::to_string(type));
  }
}

}  // namespace

// Low byte first, whatever the machine's own order: 1792 is written as hex 00 07 00 00.
void rs_put32(std::vector<unsigned char>& out, uint32_t value) {
  for (int i = 0; i < 4; i++) out.push_back((unsigned char)(value >> (8 * i)));
}

int rs_start(race_server* rs, const rs_config& config) {
  rs->config = config;
  rs->session = config.first_session;
  rs->tick = config.first_tick;
  rs->fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (rs->fd < 0) return 0;
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname then reads back.
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (bind(rs->fd, (sockaddr*)&a, sizeof a) != 0 || getsockname(rs->fd, (sockaddr*)&a, &len) != 0) {
    rs_stop(rs);
    return 0;
  }
  rs->port = ntohs(a.sin_port);
  return 1;
}

void rs_stop(race_server* rs) {
  if (rs->fd >= 0) close(rs->fd);
  rs->fd = -1;
}

int rs_poll(race_server* rs) {
  int handled = 0;
  // Bounded: a flood cannot keep the test here.
  for (int i = 0; i < 10000; i++) {
    unsigned char buffer[2048];
    sockaddr_in peer;
    socklen_t len = sizeof peer;
    ssize_t n = recvfrom(rs->fd, buffer, sizeof buffer, 0, (sockaddr*)&peer, &len);
    // The socket does not block, so running out of datagrams also ends here. A datagram of no
    // bytes gives 0 and is still handled.
    if (n < 0) break;
    // A dropped datagram is neither kept in received nor counted.
    if (rs->drop_incoming > 0) {
      rs->drop_incoming--;
      continue;
    }
    rs_datagram d{std::vector<unsigned char>(buffer, buffer + n), peer};
    rs->received.push_back(d);
    handle(rs, d);
    handled++;
  }
  return handled;
}

int rs_wait_poll(race_server* rs, int timeout_ms) {
  pollfd p{rs->fd, POLLIN, 0};
  poll(&p, 1, timeout_ms);
  return rs_poll(rs);
}

void rs_flush(race_server* rs) {
  std::vector<rs_datagram> out;
  // The swap empties the outbox first, and the sends go straight to the socket, so flushing works
  // while hold is still set.
  out.swap(rs->outbox);
  for (auto& d : out) sendto(rs->fd, d.bytes.data(), d.bytes.size(), 0, (const sockaddr*)&d.peer, sizeof d.peer);
}

rs_client* rs_client_at(race_server* rs, int slot) {
  for (auto& c : rs->clients)
    if (c.slot == slot) return &c;
  return nullptr;
}

void rs_send_clock(race_server* rs, int slot) {
  for (auto& c : rs->clients) {
    if ((slot >= 0 && c.slot != slot) || c.stage != RS_RACING) continue;
    std::vector<unsigned char> b{T_CLOCK};
    rs_put32(b, rs->session);
    rs_put32(b, rs->tick);
    rs_put32(b, c.has_state ? c.state_client_tick : 0);
    send_client(rs, c, b);
  }
}

void rs_relay_states(race_server* rs) {
  for (auto& c : rs->clients) {
    if (c.stage != RS_RACING) continue;
    // Gathered apart because the count stands before the records. A client with nobody to hear
    // about still gets a packet with count 0, for the clock in it.
    std::vector<unsigned char> records;
    uint32_t count = 0;
    for (auto& o : rs->clients) {
      if (o.slot == c.slot || !o.has_state) continue;
      // Ping in ticks: how far the rider's view of the server clock lags.
      uint32_t ping = rs->tick > o.state_server_tick ? rs->tick - o.state_server_tick : 0;
      // The slot takes the low six bits and the ping the rest: slot 3 with ping 10 gives 3 + 640 =
      // 643.
      rs_put32(records, ((uint32_t)o.slot & 63) | ping << 6);
      rs_put32(records, o.state_client_tick);
      records.insert(records.end(), o.snapshot, o.snapshot + 39);
      count++;
    }
    std::vector<unsigned char> b{T_RIDER_STATE};
    rs_put32(b, rs->session);
    rs_put32(b, rs->tick);
    rs_put32(b, c.has_state ? c.state_client_tick : 0);
    rs_put32(b, count);
    b.insert(b.end(), records.begin(), records.end());
    send_client(rs, c, b);
  }
}

void rs_advance(race_server* rs, uint32_t ticks) {
  rs->tick += ticks;
  rs_relay_states(rs);
}

void rs_send_reliable(race_server* rs, int slot, int subtype, const std::vector<unsigned char>& payload) {
  rs_client* c = rs_client_at(rs, slot);
  if (!c) return;
  std::vector<unsigned char> body{(unsigned char)subtype};
  body.insert(body.end(), payload.begin(), payload.end());
  // Numbers start at 0 for each client and carry on through a restart. With another message ahead,
  // this one waits for the acknowledgements to bring it to the front.
  c->out.push_back({c->next_seq++, body});
  if (c->out.size() == 1) send_reliable_head(rs, *c);
}

void rs_resend(race_server* rs) {
  for (auto& c : rs->clients) send_reliable_head(rs, c);
}

void rs_restart(race_server* rs) {
  rs->session++;
  for (auto& c : rs->clients) {
    // This client has no session yet; the track packet will bring it the new one.
    if (c.stage == RS_HELLO_SENT) continue;
    c.stage = RS_RESTART_SENT;
    // Keeps a state of the old session from being relayed, or its tick echoed, in the new one.
    c.has_state = false;
    std::vector<unsigned char> b{T_RESTART};
    rs_put32(b, rs->session);
    send_client(rs, c, b);
  }
  rs->events.push_back("restart " + std::to_string(rs->session));
}

void rs_send_raw(race_server* rs, int slot, const std::vector<unsigned char>& bytes) {
  if (rs_client* c = rs_client_at(rs, slot)) send_client(rs, *c, bytes);
}

void rs_send_text(race_server* rs, int slot, const std::string& text) {
  std::vector<unsigned char> b{T_TEXT};
  b.insert(b.end(), text.begin(), text.end());
  rs_send_raw(rs, slot, b);
}

void rs_disconnect(race_server* rs, int slot) {
  rs_client* c = rs_client_at(rs, slot);
  if (!c) return;
  sockaddr_in peer = c->peer;
  remove_client(rs, slot);
  send_to(rs, peer, {T_DISCONNECT});
}
