// The multiplayer client against the test race server over loopback: the
// handshake and its resends, reliable messages both ways, the race start,
// clock and rider states, checkpoints, restart, leaving, and the lag queue.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "bike/physics_guard.h"
#include "core/caps.h"
#include "core/udp.h"
#include "core/util.h"
#include "core/vfs.h"
#include "game/game.h"
#include "game/net.h"
#include "game/net_protocol.h"
#include "game/net_state.h"
#include "game/settings.h"
#include "game/race.h"
#include "game/snapshot_history.h"
#include "tests/game/game_test_world.h"
#include "tests/game/race_server.h"
#include "tests/test_files.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

char address_text[64];

// The game data, the physics world and one offline race on the starter
// track, so that the network race finds the track loaded and its digest known.
void setup_world() {
  setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
  ASSERT_TRUE(vfs_find_game_data());
  if (track_count == 0) game_find_tracks();  // once per process, as start-up does
  selected_track = -1;
  for (int i = 0; i < track_count; i++)
    if (strcmp(track_folders[i], "rabbithill") == 0) selected_track = i;
  ASSERT_GE(selected_track, 0);
  physics_open_world();
  int lineup[160] = {};
  lineup[0] = LINEUP_LOCAL;
  ASSERT_EQ(race_start(lineup, 0, 0, 0, 2, 1), 1);
  game_clock = 10.0;
}

rs_config config_for_track() {
  rs_config c;
  memcpy(c.digest, track_digest, 20);
  return c;
}

// One tick of the game as the frame loop runs it (the race tick only moves
// the clock on here), then the server handles what arrived.
void pump(race_server* rs, int ticks = 1) {
  for (int i = 0; i < ticks; i++) {
    game_clock += TICK_SECONDS;
    net_tick();
    if (server_tick_estimate > 0) current_tick++;
    rs_poll(rs);
  }
}

void start_client(race_server* rs) {
  snprintf(address_text, sizeof address_text, "127.0.0.1:%d", rs->port);
  connect_address = address_text;
}

// Up to the first clock; 1 when racing.
bool connect_and_race(race_server* rs) {
  start_client(rs);
  for (int i = 0; i < 128 * 8 && net_state != CLIENT_RACING; i++) pump(rs);
  return net_state == CLIENT_RACING;
}

// Index of the first message line holding the text since the last clear, or -1.
int logged_at(const char* text, int from = 0) {
  for (int i = from; i < msg_log.next; i++)
    if (strstr(msg_log.lines[i], text)) return i;
  return -1;
}

// Acknowledgments the client sent for reliable number Q.
int acks_of(const race_server& rs, uint32_t q) {
  int n = 0;
  for (auto& d : rs.received)
    if (d.bytes.size() >= 13 && d.bytes[0] == PKT_RELIABLE_ACK && net_read_u32(d.bytes.data() + 9) == q) n++;
  return n;
}

int received_of_type(const race_server& rs, int type) {
  int n = 0;
  for (auto& d : rs.received)
    if (!d.bytes.empty() && d.bytes[0] == type) n++;
  return n;
}

std::vector<unsigned char> reliable(uint32_t seq, int subtype, const std::vector<unsigned char>& payload) {
  std::vector<unsigned char> b{PKT_RELIABLE};
  rs_put32(b, seq);
  b.push_back((unsigned char)subtype);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

std::vector<unsigned char> text_bytes(const char* t) { return std::vector<unsigned char>(t, t + strlen(t)); }

std::vector<unsigned char> checkpoints(uint32_t session, std::vector<std::vector<uint32_t>> events, int count = -1) {
  std::vector<unsigned char> p;
  rs_put32(p, session);
  rs_put32(p, count < 0 ? (uint32_t)events.size() : (uint32_t)count);
  for (auto& e : events)
    for (uint32_t v : e) rs_put32(p, v);
  return p;
}

// Every datagram the client sent carried its slot and the nonce, and the
// server saw nothing wrong.
void expect_clean(const race_server& rs) {
  EXPECT_TRUE(rs.violations.empty()) << rs.violations[0];
}

class NetClient : public ::testing::Test {
 protected:
  void TearDown() override { end_test_race(); }
};

const std::string kOther = "kx125|||||\n12\nBob";

TEST_F(NetClient, HandshakeToRacingWithRemoteRider) {
  setup_world();
  race_server rs;
  rs_config config = config_for_track();
  config.extra_riders = {{5, kOther}};
  config.laps = 2;
  ASSERT_EQ(rs_start(&rs, config), 1);
  msg_log_clear();
  // A mark in a corner that only loading the track again would wipe.
  ASSERT_EQ(current_terrain->locked, 0);
  const float corner = current_terrain->heights[0];
  current_terrain->heights[0] = corner + 0.25f;
  ASSERT_TRUE(connect_and_race(&rs));
  // The track of the offline race was kept, and still no clod may dig it
  // while the race is the server's.
  EXPECT_EQ(current_terrain->heights[0], corner + 0.25f);
  EXPECT_EQ(current_terrain->locked, 1);

  // The handshake is visible, in its order.
  int at = 0;
  for (const char* line : {"Contacting server", "Sending client info", "Sending track acknowledgment",
                           "Sending bike acknowledgment 5", "2 laps"}) {
    at = logged_at(line, at);
    EXPECT_GE(at, 0) << line;
    if (at < 0) at = 0;
  }
  EXPECT_EQ(own_slot, 0);
  EXPECT_EQ(net_session, config.first_session);
  EXPECT_EQ(network_rider_count, 2);
  EXPECT_EQ(current_tick >= (int)config.first_tick, true);
  EXPECT_EQ(server_tick_estimate > 0, true);
  EXPECT_EQ(gate_drop_tick, 1792);
  ASSERT_NE(rider_bikes[0], nullptr);
  EXPECT_EQ(rider_controls[0], RIDER_LOCAL);
  ASSERT_NE(rider_bikes[5], nullptr);
  EXPECT_EQ(rider_controls[5], RIDER_REMOTE);
  EXPECT_STREQ(bike_number(rider_bikes[5]), "12");
  EXPECT_STREQ(bike_model_name(rider_bikes[5]), "kx125");
  // Race start puts a network rider out of the way, at (25 + 25 slot, 25).
  const dReal* where = dBodyGetPosition(bike_frame_body(rider_bikes[5]));
  EXPECT_NEAR(where[0], 150, 5);
  EXPECT_NEAR(where[2], 25, 5);
  EXPECT_STREQ(remote_riders[5].name, "Bob");
  // Fields the description did not hold are empty texts, not none.
  ASSERT_NE(remote_riders[5].helmet, nullptr);
  EXPECT_STREQ(remote_riders[5].helmet, "");
  char own[NET_CLIENT_INFO_DESCRIPTION_BUFFER];
  net_format_rider_description(own, sizeof own);
  EXPECT_EQ(rs.clients[0].description, own);
  EXPECT_NE(strstr(own, "||||\n999\n"), nullptr);

  // The own state goes out on every fourth tick, carrying the tick.
  int before = rs.clients[0].states;
  pump(&rs, 64);
  EXPECT_EQ(rs.clients[0].states - before, 16);
  EXPECT_EQ(rs.clients[0].state_client_tick % 4, 0u);
  EXPECT_EQ(snapshot_histories[0].ticks[snapshot_histories[0].newest], current_tick - 1);
  expect_clean(rs);
  rs_stop(&rs);

  // Offline on the same track, digging is back.
  net_reset();
  int lineup[160] = {};
  lineup[0] = LINEUP_LOCAL;
  ASSERT_EQ(race_start(lineup, 0, 0, 0, 2, 1), 1);
  EXPECT_EQ(current_terrain->heights[0], corner + 0.25f);
  EXPECT_EQ(current_terrain->locked, 0);
}

// The local rider of a server race rides as the server describes him.
TEST_F(NetClient, TheLocalRiderTakesTheOwnDescription) {
  setup_world();
  race_server rs;
  rs_config config = config_for_track();
  config.own_description = "yz125|||||\n77\nMe";
  ASSERT_EQ(rs_start(&rs, config), 1);
  ASSERT_TRUE(connect_and_race(&rs));
  ASSERT_NE(rider_bikes[0], nullptr);
  EXPECT_EQ(rider_controls[0], RIDER_LOCAL);
  EXPECT_STREQ(bike_number(rider_bikes[0]), "77");
  EXPECT_STREQ(bike_model_name(rider_bikes[0]), "yz125");
  rs_stop(&rs);
}

TEST_F(NetClient, ResendsEachStatePacketAfterLoss) {
  setup_world();
  race_server rs;
  ASSERT_EQ(rs_start(&rs, config_for_track()), 1);
  start_client(&rs);
  rs.drop_incoming = 1;  // the first connect is lost
  pump(&rs, 127);
  EXPECT_EQ(net_state, CLIENT_CONTACTING);
  EXPECT_TRUE(rs.clients.empty());
  pump(&rs, 2);  // one second later: the connect again
  EXPECT_EQ(net_state, CLIENT_CONTACTING);
  ASSERT_EQ(rs.clients.size(), 1u);

  // The hello is taken and the info sent at once; the track answer is lost,
  // so the info goes again a second later.
  rs.hold = true;
  pump(&rs);
  EXPECT_EQ(net_state, CLIENT_SENDING_INFO);
  EXPECT_EQ(rs.clients[0].stage, RS_TRACK_SENT);
  rs.outbox.clear();
  rs.hold = false;
  int infos = received_of_type(rs, PKT_CLIENT_INFO);
  pump(&rs, 100);
  EXPECT_EQ(received_of_type(rs, PKT_CLIENT_INFO), infos);
  EXPECT_EQ(net_state, CLIENT_SENDING_INFO);
  pump(&rs, 40);
  EXPECT_EQ(received_of_type(rs, PKT_CLIENT_INFO), infos + 1);
  for (int i = 0; i < 128 * 4 && net_state != CLIENT_RACING; i++) pump(&rs);
  EXPECT_EQ(net_state, CLIENT_RACING);
  expect_clean(rs);
  rs_stop(&rs);
}

TEST_F(NetClient, ServerRefusals) {
  setup_world();
  struct refusal {
    const char* what;
    void (*change)(rs_config*);
    const char* message;
    int state;
    bool closed;  // the server answered the client's disconnect
  } cases[] = {
      {"full", [](rs_config* c) { c->capacity = 0; }, "Server is full", CLIENT_CONTACTING, false},
      {"version", [](rs_config* c) { c->protocol_version = 4; }, "Server version does not match client version",
       CLIENT_DISCONNECTING, true},
      {"track", [](rs_config* c) { c->track = "nowhere"; }, "Can't find track 'nowhere'", CLIENT_DISCONNECTING, true},
      {"digest", [](rs_config* c) { c->digest[3] ^= 1; }, "Client track modified - does not match server's track",
       CLIENT_DISCONNECTING, true},
            // Refused before any hello: the server does not take a goodbye without
      // a slot, and the client keeps saying it.
      {"password", [](rs_config* c) { c->password = "secret"; }, "Password required", CLIENT_DISCONNECTING, false},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.what);
    race_server rs;
    rs_config config = config_for_track();
    k.change(&config);
    ASSERT_EQ(rs_start(&rs, config), 1);
    msg_log_clear();
    start_client(&rs);
    pump(&rs, 128 * 3);
    EXPECT_GE(logged_at(k.message), 0);
    if (k.closed) {
      // The client said goodbye and the server's answer closed it.
      EXPECT_GE(received_of_type(rs, PKT_DISCONNECT), 1);
      EXPECT_EQ(net_socket, -1);
    } else {
      EXPECT_EQ(net_state, k.state);
      EXPECT_GE(net_socket, 0);
    }
    net_leave();
    EXPECT_EQ(net_socket, -1);
    rs_stop(&rs);
  }
}

TEST_F(NetClient, PasswordProofIsAccepted) {
  setup_world();
  race_server rs;
  rs_config config = config_for_track();
  config.password = "secret";
  ASSERT_EQ(rs_start(&rs, config), 1);
  net_password = "secret";
  EXPECT_TRUE(connect_and_race(&rs));
  net_password = "wrong";
  net_leave();
  rs_poll(&rs);
  rs.received.clear();
  msg_log_clear();
  start_client(&rs);
  pump(&rs, 128 * 2);
  EXPECT_GE(logged_at("Wrong password"), 0);
  EXPECT_GE(logged_at("Disconnecting"), 0);
  EXPECT_EQ(received_of_type(rs, PKT_DISCONNECT), 1);
  EXPECT_EQ(net_socket, -1);
  rs_stop(&rs);
}

TEST_F(NetClient, ReliableInOrderOnceWithDuplicatesAndGaps) {
  setup_world();
  race_server rs;
  ASSERT_EQ(rs_start(&rs, config_for_track()), 1);
  ASSERT_TRUE(connect_and_race(&rs));
  msg_log_clear();
  rs.received.clear();
  // With 0 expected: two copies of 1, then 0, then 2.
  rs_send_raw(&rs, 0, reliable(1, MSG_CHAT, text_bytes("second")));
  rs_send_raw(&rs, 0, reliable(1, MSG_CHAT, text_bytes("second")));
  pump(&rs);
  EXPECT_EQ(logged_at("second"), -1);
  EXPECT_EQ(net_reliable_held_count(), 1);
  rs_send_raw(&rs, 0, reliable(0, MSG_CHAT, text_bytes("first %s%n")));
  pump(&rs);
  EXPECT_EQ(logged_at("first %s%n"), 0);  // network text is data
  EXPECT_EQ(logged_at("second"), 1);
  EXPECT_EQ(reliable_expected_seq, 2u);
  EXPECT_EQ(net_reliable_held_count(), 0);
  // A repeat of an applied one is acknowledged and not applied again.
  rs_send_raw(&rs, 0, reliable(0, MSG_CHAT, text_bytes("first %s%n")));
  rs_send_raw(&rs, 0, reliable(2, MSG_CHAT, text_bytes("third")));
  pump(&rs);
  EXPECT_EQ(logged_at("first", 1), -1);
  EXPECT_EQ(logged_at("third"), 2);
  EXPECT_EQ(received_of_type(rs, PKT_RELIABLE_ACK), 5);

  // What is held stays bounded however many numbers a server sprays ahead
  // of the gap: one copy each, and nothing more than the cap ahead. Only
  // what is kept is acknowledged, each copy of it; the rest goes
  // unanswered, so a server sends it again, and the log tells of the gap
  // once, however many datagrams lie past it.
  rs.received.clear();
  const std::string mark = log_file_mark();
  int sent = 0;
  for (uint32_t q = 4; q < 4 + 3 * CAP_RELIABLE_HOLD_AHEAD; q++, sent += 2) {
    rs_send_raw(&rs, 0, reliable(q, MSG_CHAT, text_bytes("ahead")));
    rs_send_raw(&rs, 0, reliable(q, MSG_CHAT, text_bytes("ahead")));
    if (sent % 32 == 30) pump(&rs);  // never more than the socket buffer holds
  }
  rs_send_raw(&rs, 0, reliable(0xffffffffu, MSG_CHAT, text_bytes("farther")));
  pump(&rs, 2);
  EXPECT_EQ(received_of_type(rs, PKT_RELIABLE_ACK), 2 * CAP_RELIABLE_HOLD_AHEAD);
  EXPECT_EQ(acks_of(rs, 3 + CAP_RELIABLE_HOLD_AHEAD), 2);
  EXPECT_EQ(acks_of(rs, 4 + CAP_RELIABLE_HOLD_AHEAD), 0);
  EXPECT_EQ(acks_of(rs, 0xffffffffu), 0);
  EXPECT_EQ(net_reliable_held_count(), CAP_RELIABLE_HOLD_AHEAD);
  EXPECT_EQ(logged_at("ahead"), -1);
  const std::string told = log_file_after(mark);
  const std::string gap = "Reliable message " + std::to_string(4 + CAP_RELIABLE_HOLD_AHEAD) +
                          " left unanswered: more than " + std::to_string(CAP_RELIABLE_HOLD_AHEAD) +
                          " past 3, the one expected\n";
  EXPECT_NE(told.find(gap), std::string::npos) << told;
  EXPECT_EQ(told.find("left unanswered"), told.rfind("left unanswered")) << told;
  // The gap closes: the held ones follow in order, the rest were dropped.
  rs_send_raw(&rs, 0, reliable(3, MSG_CHAT, text_bytes("gap")));
  pump(&rs);
  EXPECT_EQ(reliable_expected_seq, 4u + CAP_RELIABLE_HOLD_AHEAD);
  EXPECT_EQ(net_reliable_held_count(), 0);

  // The server's own stop-and-wait queue drains through the client.
  rs.clients[0].next_seq = reliable_expected_seq;
  for (int i = 0; i < 5; i++) rs_send_reliable(&rs, 0, MSG_CHAT, text_bytes(("m" + std::to_string(i)).c_str()));
  pump(&rs, 6);
  EXPECT_TRUE(rs.clients[0].out.empty());
  EXPECT_GE(logged_at("m4"), 0);
  expect_clean(rs);
  rs_stop(&rs);
}

// A server with more than the hold window in flight: what the client
// acknowledges it has kept, so nothing acknowledged is ever lost, and what
// it left unanswered arrives again and is applied in order.
TEST_F(NetClient, NothingAcknowledgedIsLost) {
  setup_world();
  race_server rs;
  ASSERT_EQ(rs_start(&rs, config_for_track()), 1);
  ASSERT_TRUE(connect_and_race(&rs));
  msg_log_clear();
  rs.received.clear();
  const std::string mark = log_file_mark();
  const uint32_t e = reliable_expected_seq;
  const uint32_t far = e + CAP_RELIABLE_HOLD_AHEAD + 6;  // 70 ahead
  auto text_of = [](uint32_t q) { return "message " + std::to_string(q); };
  rs_send_raw(&rs, 0, reliable(far, MSG_CHAT, text_bytes(text_of(far).c_str())));
  rs_send_raw(&rs, 0, reliable(e + 40, MSG_CHAT, text_bytes(text_of(e + 40).c_str())));
  pump(&rs);
  for (uint32_t q = e; q < far; q++) {
    if (q != e + 40) rs_send_raw(&rs, 0, reliable(q, MSG_CHAT, text_bytes(text_of(q).c_str())));
    if (q % 16 == 0) pump(&rs);
  }
  pump(&rs, 2);
  EXPECT_EQ(reliable_expected_seq, far);
  for (uint32_t q = e; q < far; q++) EXPECT_EQ(acks_of(rs, q), 1) << q;
  EXPECT_EQ(acks_of(rs, far), 0);
  EXPECT_EQ(logged_at(text_of(far).c_str()), -1);
  // The log tells of the gap the client waits at.
  EXPECT_NE(log_file_after(mark).find("Reliable message " + std::to_string(far) + " left unanswered: more than " +
                                      std::to_string(CAP_RELIABLE_HOLD_AHEAD) + " past " + std::to_string(e) + ","),
            std::string::npos)
      << log_file_after(mark);
  // The server sends again what it never had acknowledged.
  rs_send_raw(&rs, 0, reliable(far, MSG_CHAT, text_bytes(text_of(far).c_str())));
  pump(&rs);
  EXPECT_EQ(acks_of(rs, far), 1);
  EXPECT_EQ(logged_at(text_of(far).c_str()), (int)(far - e));
  EXPECT_EQ(logged_at(text_of(e + 40).c_str()), 40);
  EXPECT_EQ(reliable_expected_seq, far + 1);
  rs_stop(&rs);
}

TEST_F(NetClient, ReliableOutResentUntilAcknowledged) {
  setup_world();
  race_server rs;
  ASSERT_EQ(rs_start(&rs, config_for_track()), 1);
  ASSERT_TRUE(connect_and_race(&rs));
  std::string big(NET_RELIABLE_MAX_PAYLOAD + 1, 'x');
  EXPECT_EQ(net_queue_reliable(MSG_CHAT, big.data(), (int)big.size()), 0);
  EXPECT_EQ(net_reliable_out_count(), 0);

  // The server's answers are held back: the head goes again every 0.5 s.
  rs.hold = true;
  ASSERT_EQ(net_queue_reliable(MSG_CHAT, "hello", 5), 1);
  ASSERT_EQ(net_queue_reliable(MSG_CHAT, "again", 5), 1);
  pump(&rs, 140);
  rs_client* c = &rs.clients[0];
  EXPECT_EQ(c->expected_seq, 1u);
  EXPECT_EQ(c->duplicates, 2);  // sent three times, and only the head
  rs.outbox.clear();
  // An acknowledgment for another number leaves the queue as it is.
  rs.hold = false;
  rs_send_raw(&rs, 0, {PKT_RELIABLE_ACK, 1, 0, 0, 0});
  pump(&rs);
  EXPECT_EQ(net_reliable_out_count(), 2);
  for (int i = 0; i < 200 && net_reliable_out_count() > 0; i++) pump(&rs);
  EXPECT_EQ(net_reliable_out_count(), 0);
  ASSERT_EQ(c->applied.size(), 2u);
  EXPECT_EQ(std::string(c->applied[1].second.begin(), c->applied[1].second.end()), "again");

  // A changed description goes out reliably, not while Bike Setup is open.
  net_description_changed = 1;
  pump(&rs, 4);
  ASSERT_EQ(c->applied.size(), 3u);
  EXPECT_EQ(c->applied[2].first, MSG_RIDER_DESCRIPTION);
  EXPECT_EQ(net_description_changed, 0);

  // Whatever is still queued at a reset is discarded unsent.
  rs.hold = true;
  net_queue_reliable(MSG_CHAT, "lost", 4);
  net_reset();
  EXPECT_EQ(net_reliable_out_count(), 0);
  expect_clean(rs);
  rs_stop(&rs);
}

std::vector<unsigned char> state_packet(uint32_t session, uint32_t tick, uint32_t echo, uint32_t count,
                                        std::vector<std::pair<uint32_t, uint32_t>> records) {
  std::vector<unsigned char> b{PKT_RIDER_STATE};
  rs_put32(b, session);
  rs_put32(b, tick);
  rs_put32(b, echo);
  rs_put32(b, count);
  unsigned char snap[BIKE_SNAPSHOT_BYTES];
  bike_pack_snapshot(rider_bikes[0], snap);
  for (auto& r : records) {
    rs_put32(b, r.first);
    rs_put32(b, r.second);
    b.insert(b.end(), snap, snap + BIKE_SNAPSHOT_BYTES);
  }
  return b;
}

// Racing, with network riders in slots 5 and 9.
void race_with_two_others(race_server* rs) {
  setup_world();
  rs_config config = config_for_track();
  config.extra_riders = {{5, kOther}, {9, kOther}};
  ASSERT_EQ(rs_start(rs, config), 1);
  ASSERT_TRUE(connect_and_race(rs));
}

TEST_F(NetClient, RiderStatesFillHistoryAndClock) {
  race_server rs;
  ASSERT_NO_FATAL_FAILURE(race_with_two_others(&rs));
  uint32_t s = net_session;
  int tick = current_tick;

  // Slot 5 with a ping of 7 ticks (7 x 64 + 5).
  rs_send_raw(&rs, 0, state_packet(s, 5000, 0, 1, {{453, 4990}}));
  pump(&rs);
  EXPECT_EQ(last_update_tick[5], 4990);
  EXPECT_EQ(rider_ping[5], 7);
  EXPECT_EQ(snapshot_histories[5].ticks[snapshot_histories[5].newest], 4990);
  EXPECT_EQ(last_server_tick, 5000u);
  EXPECT_EQ(current_tick, tick + 1);  // only the first clock of a race sets it

  // An older state changes nothing; a record for a slot without a bike or
  // the own slot is skipped.
  rs_send_raw(&rs, 0, state_packet(s, 5001, (uint32_t)current_tick - 3, 3, {{5, 4980}, {7, 4999}, {0, 4999}}));
  pump(&rs);
  EXPECT_EQ(last_update_tick[5], 4990);
  EXPECT_EQ(rider_ping[5], 7);
  EXPECT_EQ(last_update_tick[7], 0);
  EXPECT_EQ(last_update_tick[0], 0);
  EXPECT_EQ(last_server_tick, 5001u);
  EXPECT_EQ(rider_ping[0], 3);
  // An echo that is no tick of the past (half the tick range away, or
  // ahead of now) leaves the own ping as it was.
  for (uint32_t echo : {(uint32_t)current_tick - 0x80000000u, (uint32_t)current_tick + 5, 0x80000000u}) {
    rs_send_raw(&rs, 0, state_packet(s, 5001, echo, 0, {}));
    pump(&rs);
    EXPECT_EQ(rider_ping[0], 3) << echo;
  }

  // Records running past the end of a short datagram: the whole ones
  // apply, the clock does not, and the player is told.
  // The first state of the slot moves the bike over all 5500 ticks since
  // the race began, which its velocity shows.
  msg_log_clear();
  const std::string mark = log_file_mark();
  const dReal* nine = dBodyGetPosition(bike_frame_body(rider_bikes[9]));
  const double nine_before = rider_bikes[9]->last_positions[BIKE_FRAME][0];
  rs_send_raw(&rs, 0, state_packet(s, 6000, 0, 4, {{9, 5500}}));
  pump(&rs);
  EXPECT_EQ(last_update_tick[9], 5500);
  ASSERT_NE(nine[0], nine_before);
  EXPECT_NEAR(dBodyGetLinearVel(bike_frame_body(rider_bikes[9]))[0], (nine[0] - nine_before) / (5500 * TICK_SECONDS),
              1e-3);
  EXPECT_EQ(last_server_tick, 5001u);
  EXPECT_NE(logged_at("State packet too small"), -1);
  EXPECT_NE(log_file_after(mark).find("State packet too small\n"), std::string::npos);
  // A huge count is checked against the length, not trusted.
  rs_send_raw(&rs, 0, state_packet(s, 6001, 0, 0xffffffffu, {}));
  pump(&rs);
  EXPECT_EQ(last_server_tick, 5001u);
  // Another session's state is dropped; none with 0 records still clocks.
  rs_send_raw(&rs, 0, state_packet(s + 1, 7000, 0, 0, {}));
  rs_send_raw(&rs, 0, state_packet(s, 6100, 0, 0, {}));
  pump(&rs);
  EXPECT_EQ(last_server_tick, 6100u);

  // During the race a state moves the remote bike at once (to the own
  // bike's place, whose snapshot the records carry); in warm-up it only
  // fills the history.
  const dReal* own = dBodyGetPosition(bike_frame_body(rider_bikes[0]));
  const dReal* other = dBodyGetPosition(bike_frame_body(rider_bikes[9]));
  EXPECT_NEAR(other[0], own[0], 0.5);
  EXPECT_NEAR(other[2], own[2], 0.5);
  const dReal* five = dBodyGetPosition(bike_frame_body(rider_bikes[5]));
  double before[3] = {five[0], five[1], five[2]};
  bike_translate(rider_bikes[0], 40, 0, 0);
  network_rider_count = NO_SLOT;
  rs_send_raw(&rs, 0, state_packet(s, 6200, 0, 1, {{5, 6000}}));
  pump(&rs);
  EXPECT_EQ(last_update_tick[5], 6000);
  EXPECT_EQ(snapshot_histories[5].ticks[snapshot_histories[5].newest], 6000);
  five = dBodyGetPosition(bike_frame_body(rider_bikes[5]));
  for (int k = 0; k < 3; k++) EXPECT_EQ(five[k], before[k]);
  rs_stop(&rs);
}

TEST_F(NetClient, CheckpointsBothWays) {
  setup_world();
  race_server rs;
  rs_config config = config_for_track();
  config.extra_riders = {{5, kOther}};
  ASSERT_EQ(rs_start(&rs, config), 1);
  ASSERT_TRUE(connect_and_race(&rs));
  uint32_t s = net_session;
  bike* other = rider_bikes[5];
  ASSERT_NE(other, nullptr);

  int seq = 0;
  rs_send_raw(&rs, 0, reliable(seq++, MSG_CHECKPOINTS, checkpoints(s, {{5, 0, 2000}, {5, 1, 2100}})));
  pump(&rs);
  EXPECT_EQ(race_gates_passed(other), 2);
  EXPECT_EQ(race_gate_time(other, 1), 2100);

  // Out of range, own, unknown or for another session: nothing changes.
  int own_gates = race_gates_passed(rider_bikes[0]);
  struct {
    const char* what;
    std::vector<unsigned char> payload;
  } bad[] = {
      {"gate -1", checkpoints(s, {{5, 0xffffffffu, 3000}})},
      {"gate 2^31", checkpoints(s, {{5, 0x80000000u, 3000}})},
      {"gate past any race", checkpoints(s, {{5, RACE_MAX_GATE_INDEX + 1, 3000}})},
      {"gate 2^31 - 1", checkpoints(s, {{5, 0x7fffffffu, 3000}})},
      {"own slot", checkpoints(s, {{0, 5, 3000}})},
      {"slot 160", checkpoints(s, {{160, 5, 3000}})},
      {"slot without bike", checkpoints(s, {{6, 5, 3000}})},
      {"other session", checkpoints(s + 1, {{5, 5, 3000}})},
      {"count past the records", checkpoints(s, {}, 1000000)},
      {"header only", {1, 2, 3}},
  };
  for (auto& k : bad) {
    SCOPED_TRACE(k.what);
    rs_send_raw(&rs, 0, reliable(seq++, MSG_CHECKPOINTS, k.payload));
    pump(&rs);
    EXPECT_EQ(race_gates_passed(other), 2);
    EXPECT_EQ(race_gate_time(other, 1), 2100);
    EXPECT_EQ(race_gates_passed(rider_bikes[0]), own_gates);
  }
  EXPECT_EQ(reliable_expected_seq, (uint32_t)seq);

  // The own bike's passage goes to the server once.
  race_set_gate_time(rider_bikes[0], 0, 1900);
  race_set_gates_passed(rider_bikes[0], 1);
  pump(&rs, 10);
  rs_client* c = rs_client_at(&rs, 0);
  ASSERT_EQ(c->applied.size(), 1u);
  EXPECT_EQ(c->applied[0].first, MSG_CHECKPOINTS);
  std::vector<unsigned char> want;
  rs_put32(want, s);
  rs_put32(want, 0);
  rs_put32(want, 1900);
  EXPECT_EQ(c->applied[0].second, want);

  // The server flag switches arcade physics off.
  msg_log_clear();
  rs_send_raw(&rs, 0, reliable(seq++, MSG_SERVER_FLAG, text_bytes("no_arcade")));
  pump(&rs);
  EXPECT_EQ(no_arcade_active, 1);
  EXPECT_GE(logged_at("Arcade physics disabled"), 0);
  // Riding without arcade physics, the player is not told.
  const int arcade = bike_setup_settings.arcade.current;
  bike_setup_settings.arcade.current = 0;
  msg_log_clear();
  rs_send_raw(&rs, 0, reliable(seq++, MSG_SERVER_FLAG, text_bytes("no_arcade")));
  pump(&rs);
  bike_setup_settings.arcade.current = arcade;
  EXPECT_LT(logged_at("Arcade physics disabled"), 0);
  expect_clean(rs);
  rs_stop(&rs);
}

// A server naming, for every remote rider, a gate no race of its laps (or
// clock) can reach: nothing is kept for it, so one small datagram cannot
// size 160 gate lists; the end of the race's final lap is still taken.
TEST_F(NetClient, GatesPastWhatTheRaceReachesAreDropped) {
  struct {
    const char* what;
    int laps, race_time_ticks, lap_taken;
  } races[] = {
      {"three laps", 3, 0, 3},
      {"ten minutes and a lap", 1, 76800, 60},
  };
  for (auto& race : races) {
    SCOPED_TRACE(race.what);
    setup_world();
    race_server rs;
    rs_config config = config_for_track();
    config.extra_riders = {{5, kOther}, {6, kOther}, {7, kOther}};
    config.laps = race.laps;
    config.race_time_ticks = race.race_time_ticks;
    ASSERT_EQ(rs_start(&rs, config), 1);
    ASSERT_TRUE(connect_and_race(&rs));
    const std::string mark = log_file_mark();
    const uint32_t far = RACE_MAX_GATE_INDEX;
    rs_send_reliable(&rs, 0, MSG_CHECKPOINTS, checkpoints(net_session, {{5, far, 3000}, {6, far, 3000}, {7, far, 3000}}));
    pump(&rs, 4);
    for (int slot = 5; slot <= 7; slot++) {
      EXPECT_EQ(race_gates_passed(rider_bikes[slot]), 0) << slot;
      EXPECT_EQ(rider_bikes[slot]->gate_times.count, 0) << slot;
    }
    EXPECT_NE(log_file_after(mark).find("Checkpoints dropped: 3 outside the race's gates"), std::string::npos);

    const uint32_t end = (uint32_t)race_lap_end_gate(race.lap_taken);
    rs_send_reliable(&rs, 0, MSG_CHECKPOINTS, checkpoints(net_session, {{5, end, 9000}}));
    pump(&rs, 4);
    EXPECT_EQ(race_gates_passed(rider_bikes[5]), (int)end + 1);
    EXPECT_EQ(race_gate_time(rider_bikes[5], end), 9000);
    EXPECT_EQ(race_laps_completed(rider_bikes[5]), race.lap_taken);
    expect_clean(rs);
    rs_stop(&rs);
    end_test_race();
  }
}

// A timed race as it is played: the server relays a remote rider's gates
// as the clock runs, seven laps of them, the last one after the time is
// up; the timed race itself counts no laps after the clock (0).
TEST_F(NetClient, TimedRaceKeepsEveryLapOfARemoteRider) {
  setup_world();
  race_server rs;
  rs_config config = config_for_track();
  config.extra_riders = {{5, kOther}};
  config.laps = 0;
  const int F = first_lap_count, N = normal_lap_count;
  ASSERT_GT(F, 0);
  ASSERT_GT(N, 0);
  const int laps = 7, gates = F + N * (laps - 1);
  // A gate every half second; the time runs out half way through lap 7.
  const int spacing = 64, end_of_time = config.gate_drop_tick + spacing * (gates - N / 2);
  config.race_time_ticks = end_of_time;
  ASSERT_EQ(rs_start(&rs, config), 1);
  ASSERT_TRUE(connect_and_race(&rs));
  ASSERT_EQ(race_time_ticks, end_of_time);
  ASSERT_EQ(race_laps, 0);
  bike* other = rider_bikes[5];
  ASSERT_NE(other, nullptr);
  int next = 0;
  while (next < gates && current_tick < end_of_time + spacing * (N + 4)) {
    const int due = config.gate_drop_tick + spacing * (next + 1);
    if (current_tick >= due) {
      rs_send_reliable(&rs, 0, MSG_CHECKPOINTS, checkpoints(net_session, {{5, (uint32_t)next, (uint32_t)due}}));
      next++;
    }
    pump(&rs);
  }
  pump(&rs, 16);
  ASSERT_EQ(next, gates);
  EXPECT_GT(current_tick, end_of_time);
  EXPECT_EQ(race_gates_passed(other), gates);
  EXPECT_EQ(race_gate_time(other, gates - 1), config.gate_drop_tick + spacing * gates);
  EXPECT_EQ(race_laps_completed(other), laps);
  ASSERT_GT(classification_count, 0);
  EXPECT_EQ(classification[0].slot, 5);
  EXPECT_EQ(classification[0].gates, gates);
  // The lap under way when the time ran out was the last: he has finished.
  EXPECT_EQ(final_lap, laps);
  EXPECT_EQ(race_is_finished(other), 1);
  expect_clean(rs);
  rs_stop(&rs);
}

// A lap end the server reports only after the time ran out (and after the
// client has fixed the last lap), though the rider crossed it before: the
// lap then under way when the time ran out was the next one, so the race
// gets one lap more and the rider is not yet finished. Stamped after the
// time, the lap was the last and he is done.
TEST_F(NetClient, ALapEndStampedBeforeTheTimeRanOutAddsALap) {
  const struct {
    const char* what;
    int stamp_from_end;  // the lap end's tick less the end of time
    int laps_added;
  } cases[] = {
      {"crossed before the time ran out", -10, 1},
      {"crossed after", 10, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    setup_world();
    race_server rs;
    rs_config config = config_for_track();
    config.extra_riders = {{5, kOther}, {6, kOther}};
    config.laps = 0;
    ASSERT_GT(first_lap_count, 0);
    ASSERT_GT(normal_lap_count, 0);
    // Three laps and most of the fourth on the clock, a gate every half
    // second; the fourth lap's end is held back until the time is up.
    const int laps = 3, spacing = 64, held = race_lap_end_gate(laps + 1);
    auto due = [&](int gate) { return config.gate_drop_tick + spacing * (gate + 1); };
    const int end_of_time = due(held) - c.stamp_from_end;
    config.race_time_ticks = end_of_time;
    ASSERT_EQ(rs_start(&rs, config), 1);
    ASSERT_TRUE(connect_and_race(&rs));
    bike* other = rider_bikes[5];
    ASSERT_NE(other, nullptr);
    for (int next = 0; next < held && current_tick < end_of_time;) {
      if (current_tick >= due(next)) {
        rs_send_reliable(&rs, 0, MSG_CHECKPOINTS, checkpoints(net_session, {{5, (uint32_t)next, (uint32_t)due(next)}}));
        next++;
      }
      pump(&rs);
    }
    while (current_tick < end_of_time + spacing) pump(&rs);
    ASSERT_EQ(race_gates_passed(other), held);
    // A backmarker's first gate, after the time: the leader is in his
    // fourth lap as far as the client knows, so that lap is the last.
    const uint32_t late = (uint32_t)current_tick;
    rs_send_reliable(&rs, 0, MSG_CHECKPOINTS, checkpoints(net_session, {{6, 0, late}}));
    pump(&rs, 4);
    ASSERT_EQ(race_gates_passed(rider_bikes[6]), 1);
    EXPECT_EQ(final_lap, laps + 1);
    rs_send_reliable(&rs, 0, MSG_CHECKPOINTS, checkpoints(net_session, {{5, (uint32_t)held, (uint32_t)due(held)}}));
    pump(&rs, 16);
    ASSERT_EQ(race_gate_time(other, held), due(held));
    EXPECT_EQ(race_laps_completed(other), laps + 1);
    EXPECT_EQ(final_lap, laps + 1 + c.laps_added);
    EXPECT_EQ(race_is_finished(other), c.laps_added == 0);
    expect_clean(rs);
    rs_stop(&rs);
    end_test_race();
  }
}

TEST_F(NetClient, RestartMidRace) {
  setup_world();
  race_server rs;
  rs_config config = config_for_track();
  config.extra_riders = {{5, kOther}};
  ASSERT_EQ(rs_start(&rs, config), 1);
  ASSERT_TRUE(connect_and_race(&rs));
  uint32_t first = net_session;
  rs_send_raw(&rs, 0, state_packet(first, 5000, 0, 1, {{5, 4990}}));
  pump(&rs);
  rs_send_raw(&rs, 0, {PKT_RESTART, (unsigned char)first, 0, 0, 0});  // not newer
  pump(&rs);
  EXPECT_EQ(net_state, CLIENT_RACING);
  rs_restart(&rs);
  pump(&rs);
  EXPECT_EQ(net_state, CLIENT_RESTARTING);
  EXPECT_EQ(net_session, first + 1);
  for (int i = 0; i < 128 * 4 && net_state != CLIENT_RACING; i++) pump(&rs);
  EXPECT_EQ(net_state, CLIENT_RACING);
  // The per-race reset: the old states are gone.
  EXPECT_EQ(last_update_tick[5], 0);
  EXPECT_EQ(snapshot_histories[5].ticks[snapshot_histories[5].newest] == 4990, false);
  EXPECT_NE(rider_bikes[5], nullptr);
  expect_clean(rs);
  rs_stop(&rs);
}

TEST_F(NetClient, LeavingAndBeingLeft) {
  setup_world();
  race_server rs;
  ASSERT_EQ(rs_start(&rs, config_for_track()), 1);
  ASSERT_TRUE(connect_and_race(&rs));
  rs.received.clear();
  net_leave();
  rs_poll(&rs);
  EXPECT_EQ(received_of_type(rs, PKT_DISCONNECT), 1);
  EXPECT_EQ(net_socket, -1);
  EXPECT_EQ(connect_address, nullptr);
  EXPECT_EQ(own_slot, 160);
  net_leave();  // no socket: nothing more
  pump(&rs, 10);
  EXPECT_EQ(received_of_type(rs, PKT_DISCONNECT), 1);

  // The server's disconnect resets the client.
  msg_log_clear();
  ASSERT_TRUE(connect_and_race(&rs));
  rs_disconnect(&rs, own_slot);
  pump(&rs);
  EXPECT_GE(logged_at("Disconnected"), 0);
  EXPECT_EQ(net_socket, -1);

  // A server text is shown as data, then the client says goodbye every second.
  ASSERT_TRUE(connect_and_race(&rs));
  msg_log_clear();
  rs_send_text(&rs, own_slot, "Kicked %s%s%n");
  pump(&rs);
  EXPECT_EQ(logged_at("Kicked %s%s%n"), 0);
  EXPECT_EQ(net_state, CLIENT_DISCONNECTING);
  EXPECT_GE(logged_at("Disconnecting"), 0);
  rs_stop(&rs);
}

// A state packet for 23 records is 1098 bytes: the client reads its first
// 1023, applies the 21 records wholly inside them and the clock at its
// head, and drops the rest without a word: it is cut, not damaged.
TEST_F(NetClient, LongStatePacketIsReadAsItsFirst1023Bytes) {
  race_server rs;
  ASSERT_NO_FATAL_FAILURE(race_with_two_others(&rs));
  const uint32_t server_tick = last_server_tick;
  std::vector<std::pair<uint32_t, uint32_t>> records(23, {7, 4000});  // slot 7 has no bike
  records[20] = {5, 4100};  // bytes 957..1003: the last whole record
  records[21] = {9, 4100};  // bytes 1004..1050: cut at 1023
  records[22] = {9, 4200};
  std::vector<unsigned char> b = state_packet(net_session, server_tick + 50, 0, 23, records);
  ASSERT_EQ(b.size(), 1098u);
  msg_log_clear();
  const std::string mark = log_file_mark();
  rs_send_raw(&rs, 0, b);
  pump(&rs);
  EXPECT_EQ(last_update_tick[5], 4100);
  EXPECT_EQ(last_update_tick[9], 0);
  EXPECT_EQ(last_server_tick, server_tick + 50);
  EXPECT_EQ(logged_at("State packet too small"), -1);
  EXPECT_EQ(log_file_after(mark).find("State packet too small"), std::string::npos);
  EXPECT_EQ(logged_at("WSAEMSGSIZE"), -1);
  // The socket goes on: the next packet that fits is taken whole.
  rs_send_raw(&rs, 0, state_packet(net_session, server_tick + 60, 0, 1, {{9, 4300}}));
  pump(&rs);
  EXPECT_EQ(last_update_tick[9], 4300);
  EXPECT_EQ(last_server_tick, server_tick + 60);
  rs_stop(&rs);
}

// A full field of 23 riders: every state packet runs past the 1023 bytes
// the client reads. That is no fault to show: the whole records and the
// clock at its head are taken, for ten seconds of racing as for one packet.
TEST_F(NetClient, FullFieldStatePacketsAreTakenWithoutAWord) {
  setup_world();
  race_server rs;
  rs_config config = config_for_track();
  for (int slot = 1; slot <= 22; slot++) config.extra_riders.push_back({slot, kOther});
  ASSERT_EQ(rs_start(&rs, config), 1);
  ASSERT_TRUE(connect_and_race(&rs));
  ASSERT_EQ(network_rider_count, 23);
  msg_log_clear();
  const std::string mark = log_file_mark();
  const int started = current_tick;
  int packets = 0;
  uint32_t server_tick = last_server_tick;
  for (int t = 0; t < 128 * 10; t++) {
    if (t % 8 == 0) {
      server_tick += 8;
      std::vector<std::pair<uint32_t, uint32_t>> records;
      for (uint32_t slot = 1; slot <= 22; slot++) records.push_back({slot, (uint32_t)current_tick});
      std::vector<unsigned char> b = state_packet(net_session, server_tick, 0, 22, records);
      ASSERT_GT(b.size(), 1023u);
      rs_send_raw(&rs, 0, b);
      packets++;
    }
    pump(&rs);
  }
  EXPECT_EQ(packets, 160);
  int shown = 0;
  for (int i = 0; i < msg_log.next; i++) shown += strstr(msg_log.lines[i], "State packet too small") != nullptr;
  EXPECT_EQ(shown, 0);
  EXPECT_EQ(log_file_after(mark).find("State packet too small"), std::string::npos);
  // The records wholly inside the 1023 bytes were applied, the cut one not.
  EXPECT_GT(last_update_tick[21], started);
  EXPECT_EQ(last_update_tick[22], 0);
  // The clock followed the server, and so did what the client tells the
  // server it has seen: the ping the server works out from it stays small.
  EXPECT_EQ(last_server_tick, server_tick);
  rs_client* c = rs_client_at(&rs, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_GE(c->state_server_tick + 16, server_tick);
  expect_clean(rs);
  rs_stop(&rs);
}

TEST_F(NetClient, OnlyTheServerIsHeardAndMalformedDatagramsChangeNothing) {
  setup_world();
  race_server rs;
  ASSERT_EQ(rs_start(&rs, config_for_track()), 1);
  ASSERT_TRUE(connect_and_race(&rs));
  sockaddr_in own{};
  socklen_t len = sizeof own;
  ASSERT_EQ(getsockname(net_socket, (sockaddr*)&own, &len), 0);
  own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  // A stranger on another port sends a disconnect and a race restart.
  int stranger = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(stranger, (sockaddr*)&a, sizeof a), 0);
  unsigned char disconnect = PKT_DISCONNECT;
  unsigned char restart[5] = {PKT_RESTART, 99, 0, 0, 0};
  sendto(stranger, &disconnect, 1, 0, (sockaddr*)&own, sizeof own);
  sendto(stranger, restart, 5, 0, (sockaddr*)&own, sizeof own);
  pump(&rs);
  EXPECT_EQ(net_state, CLIENT_RACING);
  EXPECT_GE(net_socket, 0);
  close(stranger);

  uint32_t s = net_session;
  std::vector<std::vector<unsigned char>> bad = {
      {},                                      // zero length
      {PKT_HELLO, 1, 0},                       // short
      {PKT_CLOCK, (unsigned char)s, 0, 0, 0},  // short clock
      {PKT_RESTART},                           // short restart
      {99, 1, 2, 3},                           // unknown type
      {PKT_CONNECT, 0, 0, 0, 0, 0, 0, 0, 0, 11, 0, 0, 0},  // not accepted
      {PKT_RELIABLE, 9, 0, 0},                 // short reliable
      {PKT_RELIABLE_ACK},                      // short ack
  };
  std::vector<unsigned char> huge(2000, 0xff);
  huge[0] = PKT_RIDER_STATE;
  bad.push_back(huge);
  std::vector<unsigned char> future_tick{PKT_CLOCK};
  rs_put32(future_tick, s);
  rs_put32(future_tick, 0xfffffff0u);
  rs_put32(future_tick, 0);
  bad.push_back(future_tick);
  uint32_t server_tick = last_server_tick;
  for (auto& b : bad) {
    rs_send_raw(&rs, 0, b);
    pump(&rs);
    EXPECT_EQ(net_state, CLIENT_RACING);
    EXPECT_EQ(net_session, s);
    EXPECT_EQ(last_server_tick, server_tick);
    EXPECT_EQ(reliable_expected_seq, 0u);
  }
  rs_stop(&rs);
}

// A flood is taken at most CAP_DATAGRAMS_PER_TICK datagrams a tick, so it
// cannot hold the game thread; what is left waits for the next tick.
TEST_F(NetClient, AFloodIsTakenAtTheCapATick) {
  setup_world();
  race_server rs;
  ASSERT_EQ(rs_start(&rs, config_for_track()), 1);
  ASSERT_TRUE(connect_and_race(&rs));
  const int room = 8 << 20;
  setsockopt(net_socket, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  ASSERT_EQ(reliable_expected_seq, 0u);
  const uint32_t sent = CAP_DATAGRAMS_PER_TICK + 40;
  for (uint32_t q = 0; q < sent; q++) rs_send_raw(&rs, 0, reliable(q, MSG_CHAT, text_bytes("flood")));
  pump(&rs);
  EXPECT_LE(reliable_expected_seq, (uint32_t)CAP_DATAGRAMS_PER_TICK);
  EXPECT_GT(reliable_expected_seq, 0u);
  pump(&rs, 3);
  EXPECT_EQ(reliable_expected_seq, sent);
  EXPECT_EQ(net_state, CLIENT_RACING);
  msg_log_clear();
  rs_stop(&rs);
}

// A plain socket pair for the queue: no server needed.
struct socket_pair {
  int receiver = -1, sender = -1;
  sockaddr_in to{};
  socket_pair() {
    receiver = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sender = socket(AF_INET, SOCK_DGRAM, 0);
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(receiver, (sockaddr*)&to, sizeof to);
    socklen_t len = sizeof to;
    getsockname(receiver, (sockaddr*)&to, &len);
  }
  ~socket_pair() {
    close(receiver);
    close(sender);
  }
  void send(const std::vector<unsigned char>& b) { sendto(sender, b.data(), b.size(), 0, (sockaddr*)&to, sizeof to); }
};

TEST_F(NetClient, LagQueueHoldsDatagramsUntilDue) {
  socket_pair p;
  fake_lag = 0.25;
  game_clock = 100.0;
  p.send(std::vector<unsigned char>(1024, 7));
  unsigned char buffer[16];
  udp_address from;
  EXPECT_EQ(net_receive(p.receiver, buffer, 10, &from), -1);
  game_clock = 100.25;
  EXPECT_EQ(net_receive(p.receiver, buffer, 10, &from), -1);
  game_clock = 100.2501;
  // The count copied, not the datagram's length.
  EXPECT_EQ(net_receive(p.receiver, buffer, 10, &from), 10);
  EXPECT_EQ(buffer[9], 7);
  EXPECT_EQ(net_receive(p.receiver, buffer, 10, &from), -1);
  // Order is kept.
  for (unsigned char i = 0; i < 5; i++) p.send({i});
  game_clock = 100.5;
  EXPECT_EQ(net_receive(p.receiver, buffer, 10, &from), -1);
  game_clock = 101;
  for (unsigned char i = 0; i < 5; i++) {
    ASSERT_EQ(net_receive(p.receiver, buffer, 10, &from), 1);
    EXPECT_EQ(buffer[0], i);
  }
  fake_lag = 0;
}

TEST_F(NetClient, LossDropsNearlyEverything) {
  socket_pair p;
  fake_loss = 100;
  srand(1);
  for (int i = 0; i < 200; i++) p.send({(unsigned char)i});
  game_clock = 5;
  unsigned char buffer[16];
  udp_address from;
  EXPECT_EQ(net_receive(p.receiver, buffer, 16, &from), -1);
  game_clock = 6;
  int through = 0;
  for (int i = 0; i < 200; i++)
    if (net_receive(p.receiver, buffer, 16, &from) > 0) through++;
  EXPECT_LE(through, 5);
  fake_loss = 0;
}

TEST_F(NetClient, RaceLengthIsAnnounced) {
  setup_world();
  struct {
    int ticks, laps;
    const char* message;
  } cases[] = {
      {7680 * 2 + 3840, 2, "3 minutes + 2 laps"},  // 2.5 minutes: halves go up
      {7680 + 3000, 0, "1 minutes"},
      {0, 4, "4 laps"},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.message);
    race_server rs;
    rs_config config = config_for_track();
    config.race_time_ticks = k.ticks;
    config.laps = k.laps;
    ASSERT_EQ(rs_start(&rs, config), 1);
    msg_log_clear();
    ASSERT_TRUE(connect_and_race(&rs));
    EXPECT_GE(logged_at(k.message), 0);
    net_leave();
    rs_stop(&rs);
  }
}

TEST_F(NetClient, DescriptionTexturesOnlyFromTheDataIndex) {
  setup_world();
  const char* known = nullptr;
  for (const char* const* n = vfs_file_names(); n && *n; n++)
    if (strstr(*n, ".png")) known = *n;
  ASSERT_NE(known, nullptr);
  std::string text = std::string("kx125|@no_such_texture.png|@../../etc/passwd|@/abs.png|@") + known + "\n1234\nAnn";
  net_parse_rider_description(7, text.c_str());
  const remote_rider& r = remote_riders[7];
  EXPECT_STREQ(r.bike, "kx125");
  EXPECT_STREQ(r.riding_gear, "");
  EXPECT_STREQ(r.bike_graphics, "");
  EXPECT_STREQ(r.wheel_graphics, "");
  EXPECT_EQ(std::string(r.helmet), std::string("@") + known);
  EXPECT_STREQ(r.number, "123");
  EXPECT_STREQ(r.name, "Ann");
  // The short form keeps the texture fields it does not carry.
  net_parse_rider_description(7, "yz125\n5\nBo");
  EXPECT_STREQ(r.bike, "yz125");
  EXPECT_EQ(std::string(r.helmet), std::string("@") + known);
  EXPECT_STREQ(r.number, "5");
}

// A server that describes its riders again and again under new names, as
// long as a datagram carries, naming one texture in ever new letter-case
// spellings: each slot holds its latest texts, the texture as the data
// index spells it, and the pool (which keeps what it is given until exit)
// stays open to the rest of the game. In a child: the pool is the process's.
TEST(NetClientDescriptions, RedescribedRidersLeaveThePoolAlone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto child = [] {
    setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
    if (!vfs_find_game_data()) _exit(2);
    std::string known;
    for (const char* const* n = vfs_file_names(); n && *n; n++)
      if (strstr(*n, ".png") && strlen(*n) > 16) known = *n;
    if (known.empty()) _exit(2);
    const int rounds = (int)(2 * CAP_POOLED_BYTES / (900 * 159)) + 1;
    std::string name, spelled;
    for (int round = 0; round < rounds; round++)
      for (int slot = 1; slot < RIDER_SLOTS; slot++) {
        const unsigned k = (unsigned)(round * RIDER_SLOTS + slot);
        spelled = known;
        for (size_t i = 0; i < 16; i++)
          if (k >> i & 1) spelled[i] = (char)toupper((unsigned char)spelled[i]);
        name = "Rider " + std::to_string(slot) + " of round " + std::to_string(round) + " " + std::string(900, 'y');
        net_parse_rider_description(slot, ("kx125|@" + spelled + "|||\n7\n" + name).c_str());
      }
    const remote_rider& r = remote_riders[RIDER_SLOTS - 1];
    if (name != r.name || strcmp(r.bike, "kx125") != 0) _exit(3);
    if ("@" + known != r.riding_gear) _exit(4);
    if (string_pool_intern("a text pooled after the riders") == string_pool_intern("")) _exit(5);
    // The next track's rows start anew: a short form keeps nothing of them.
    remote_riders[3] = remote_rider{};
    net_parse_rider_description(3, "yz125");
    if (strcmp(remote_riders[3].bike, "yz125") != 0 || strcmp(remote_riders[3].name, "") != 0) _exit(6);
    _exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(NetClient, DisconnectFromTheMenu) {
  setup_world();
  race_server rs;
  rs_config config = config_for_track();
  config.capacity = 0;  // never answers with a hello
  ASSERT_EQ(rs_start(&rs, config), 1);
  start_client(&rs);
  pump(&rs, 4);
  msg_log_clear();
  net_disconnect();
  EXPECT_GE(logged_at("Disconnected"), 0);
  EXPECT_EQ(net_socket, -1);

  rs.config.capacity = 8;
  ASSERT_TRUE(connect_and_race(&rs));
  net_disconnect();
  pump(&rs, 3);
  EXPECT_EQ(net_socket, -1);  // the server answered the goodbye
  EXPECT_TRUE(rs.clients.empty());
  rs_stop(&rs);
}

TEST_F(NetClient, UnresolvableAddressGoesIdle) {
  msg_log_clear();
  connect_address = "127.0.0.1:99999";
  net_tick();
  EXPECT_GE(logged_at("Can't resolve address"), 0);
  EXPECT_EQ(connect_address, nullptr);
  EXPECT_EQ(net_socket, -1);
  net_tick();
}

}  // namespace
